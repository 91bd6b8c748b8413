// Whole runs of the program in-process, one after the other in the same
// directory: the keys given, every wait recorded, the exit status.
#pragma once
#include <string>
#include <vector>

#include "console/gui.h"
#include "prova.h"
#include "screens/screens.h"

class Corsa : public Prova {
protected:
    // One run of the program on the keys given; the exit status.
    static int Avvia(const std::vector<int> &tasti) {
        MenuAzzera();
        AzzeraGlobali();
        SeamAttiva();
        SeamPremuti(true);
        SeamSpazioLibero(1ull << 30);
        SeamRegistra(true);
        for (int k : tasti) SeamTasto(k);
        try {
            Karnelio();
        } catch (const SeamUscita &u) {
            EXPECT_EQ(SeamTastiInCoda(), 0u);
            return u.status;
        }
        ADD_FAILURE() << "Karnelio returned without Esci";
        return -1;
    }
    // The screen when the k-th key was awaited contains t somewhere.
    static bool Mostrava(size_t k, const std::string &t) {
        for (int y = 1; y <= RIGHE; ++y)
            if (SeamSchermataRiga(k, y).find(t) != std::string::npos) return true;
        return false;
    }
    static bool MostravaMai(const std::string &t) {
        for (size_t k = 0; k < SeamSchermate(); ++k)
            if (Mostrava(k, t)) return true;
        return false;
    }
    static void SchermoFinale() {
        for (int y = 1; y <= RIGHE; ++y) EXPECT_EQ(SeamRiga(y), std::string(80, ' ')) << y;
        EXPECT_EQ(SeamCella(1, 1).attr, 0x07);
    }
};
