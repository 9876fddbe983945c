#include "lib.h"

int main() {
    dravik::run();
    return 0;
}
