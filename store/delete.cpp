// Deletion: the file rebuilt without one record.
#include "store/interno.h"

// A number that names no record removes nothing; the callers pass Pos(FD),
// which may be Last(FD), and a negative one must never duplicate records.
int Delete(int32_t p) {
    if (!FD) return 0;
    int64_t n = ContaRecord();
    if (n < 0) {
        rewind(FD);
        return 0;
    }
    if (p < 1 || p > n) {
        rewind(FD);
        return 1;
    }
    return Ricostruisci((static_cast<int64_t>(p) - 1) * LUNGREC, nullptr, LUNGREC);
}
