// Stands in for the next release in the update test: records how it was
// started (its version and arguments, one per line) and ends.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* record = std::getenv("NEW_VERSION_RECORD");
    if (!record) return 2;
    std::ofstream out(record, std::ios::app);
    out << "version 0.2.0\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    return 0;
}
