// Runs the fuzz target over files and folders of inputs, for builds without libFuzzer: the
// seed corpus then serves as a regression test under any compiler and sanitizer.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t taille);

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> fichiers;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entree : std::filesystem::directory_iterator(argv[i]))
                if (entree.is_regular_file()) fichiers.push_back(entree.path());
        } else {
            fichiers.emplace_back(argv[i]);
        }
    }
    for (const auto& chemin : fichiers) {
        std::ifstream flux(chemin, std::ios::binary);
        const std::string octets((std::istreambuf_iterator<char>(flux)),
                                 std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size());
    }
    std::printf("%zu inputs passed\n", fichiers.size());
    return fichiers.empty() ? 1 : 0;
}
