#include <cstdio>

int main() {
    std::fputs("quillmere-convertor: the main window is not built yet\n", stderr);
    return 1;
}
