// Whole runs of the program in-process, one after the other in the same
// directory: the keys given, every wait recorded, the exit status.
#pragma once
#include <string>
#include <vector>

#include "celle.h"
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
    static void SchermoFinale() {
        for (int y = 1; y <= RIGHE; ++y) EXPECT_EQ(SeamRiga(y), std::string(80, ' ')) << y;
        EXPECT_EQ(SeamCella(1, 1).attr, 0x07);
    }
};
