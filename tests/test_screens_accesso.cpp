#include <functional>

#include "schermi.h"

using DiskAccess = Schermi;

// Keys typed while a screen reads or writes the file are dropped when the
// access indicator is cleared; only keys pressed afterwards count.
TEST_F(DiskAccess, KeysTypedDuringAnAccessAreDropped) {
    struct Caso {
        const char *nome;
        std::vector<int> prima;       // pressed; the last one starts a disk access
        int inAnticipo;               // typed meanwhile: taken, it would change the outcome
        std::vector<int> dopo;        // pressed afterwards
        std::function<void()> schermo;
        size_t attese;                // key reads, the dropped key's included
        int record;                   // records in the file afterwards
    };
    const Caso casi[] = {
        {"page list, next page", {tasti::DESTRA}, 'T', {'T'}, [] { Visualizzazione(); }, 3, 13},
        {"viewer, next record", {tasti::DESTRA}, 'T', {'T'}, [] {
             Posiziona(1);
             Visualizza(1);
         }, 3, 13},
        {"search", {'c', 'o', 'g', '\r'}, 'T', {'T'}, [] { Ricerca(); }, 6, 13},
        {"data entry, storing", {'a', '\r', '\r', '\r', 'S'}, tasti::ESC, {'b', '\r', '\r', '\r', 'S', tasti::ESC, 'S'},
         [] { Inserimento(); }, 13, 15},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Archivio(Numerati(13));
        SeamAttiva();
        SeamPremuti(true);
        SeamSpazioLibero(1ull << 40);
        SeamRegistra(true);
        for (int k : c.prima) SeamTasto(k);
        SeamInAnticipo({c.inAnticipo});
        for (int k : c.dopo) SeamTasto(k);
        c.schermo();
        EXPECT_EQ(SeamTastiInCoda(), 0u);
        EXPECT_EQ(SeamSchermate(), c.attese);
        EXPECT_EQ(Dat().size(), 57u * static_cast<size_t>(c.record));
    }
}
