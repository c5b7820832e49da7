#include <gtest/gtest.h>
#include "lecture.hpp"
TEST(Lecteur, Vide) { Lecteur l(""); int v; EXPECT_EQ(l.lire(v), Lu::fin); }
