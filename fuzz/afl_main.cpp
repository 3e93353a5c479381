// Entry point of the AFL++ builds: runs the target once on the file afl-fuzz names (or on
// standard input), under afl's fork server. Coverage comes from the instrumented objects.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main(int argc, char **argv) {
    std::ifstream file;
    if (argc > 1) file.open(argv[1], std::ios::binary);
    std::istream &in = argc > 1 ? static_cast<std::istream &>(file) : std::cin;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    return 0;
}
