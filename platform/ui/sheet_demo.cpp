// Shows the test sheet through the operator UI host the environment selects
// (KAVRO_OPERATOR_UI=tty|web|none) and prints how it ended. Nothing is written.
#include <cstdio>

#include "platform/ui/test_sheet.h"
#include "platform/ui/ui.h"

int main() {
    plat::testsheet::Log log;
    auto sheet = plat::testsheet::Make("", &log);
    const int result = plat::RunPropertySheet(*sheet);
    std::printf("%s (%d confirm%s)\n", result == IDOK ? "OK" : "Cancel", log.confirms.load(),
                log.confirms == 1 ? "" : "s");
    return 0;
}
