// Stands in for the next release in the update test: records how it was
// started (its version and arguments, one per line) and ends. The record is
// written beside its place and renamed into it, so that a test which sees
// the file sees all of it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* record = std::getenv("NEW_VERSION_RECORD");
    if (!record) return 2;
    const std::string part = std::string(record) + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << "version 0.2.0\n";
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
        if (!out.flush()) return 3;
    }
    return std::rename(part.c_str(), record) == 0 ? 0 : 4;
}
