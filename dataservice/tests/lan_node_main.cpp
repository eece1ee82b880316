// One data service sharing its folder on the LAN, as "--serve" runs it; for the two-process tests.
#include "dataservice/dataservice.h"

#include <QString>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    return dataservice::run_headless(QString::fromLocal8Bit(argv[1]), QString::fromLatin1(argv[2]).toInt(),
                                     true);
}
