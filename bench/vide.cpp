// The yardstick of the start-up figure: a C++ program of this project that does nothing.
int main() {
    return 0;
}
