// A data file whose length is no whole number of records ends in an
// interrupted append: the start moves those bytes to KARNELIO.SCARTI, cuts
// the file back to its last whole record, and says so once after the login.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "console/gui.h"
#include "corsa.h"
#include "operazioni.h"
#include "store/guasti.h"

namespace {

struct Coda {
    const char *come;
    int record;        // whole records before the tail
    size_t byte;       // bytes of the next record that reached the file
    std::string scarti = "";   // what KARNELIO.SCARTI held before
};

const Coda CODE_TRONCHE[] = {
    {"one byte", 3, 1},
    {"half a record", 3, 28},
    {"all but the closing space", 3, 56},
    {"a file that is only a tail", 0, 30},
    {"a file that is only one byte", 0, 1},
    // The state the power-cut check showed: an append across byte 4096 cut there.
    {"cut at a page boundary", 71, 4096 - 71 * 57},
    {"a second repair appends", 2, 40, "earlier tail"},
};

class Riparazione : public Corsa {
protected:
    // The records, then the first byte bytes of one more.
    static std::string Tronco(const Coda &c, std::string &intero, std::string &coda) {
        intero = Disco(Numerati(c.record));
        coda = Disco(Rec{"ULTIMO", "NOME", "123"}).substr(0, c.byte);
        return intero + coda;
    }
    static void Prepara(const Coda &c, std::string &intero, std::string &coda) {
        ImpostaCodici();
        Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
        Scrivi(NOME_DATI, Tronco(c, intero, coda));
        if (!c.scarti.empty()) Scrivi(NOME_SCARTI, c.scarti);
    }
};

std::vector<int> T(const std::string &s) { return {s.begin(), s.end()}; }

}  // namespace

TEST_F(Riparazione, TheTornTailGoesToTheDiscardsAndTheFileIsCutBack) {
    for (const Coda &c : CODE_TRONCHE) {
        SCOPED_TRACE(c.come);
        AzzeraGlobali();
        std::string intero, coda;
        Prepara(c, intero, coda);
        Inizializza();
        EXPECT_EQ(Leggi(NOME_DATI), intero);
        EXPECT_EQ(Leggi(NOME_SCARTI), c.scarti + coda);
        ASSERT_NE(FD, nullptr);
        EXPECT_EQ(ftell(FD), 0);
        EXPECT_EQ(Last(FD), c.record + 1);
        // The next append lands on a record boundary.
        DATI r{};
        Copia(r.FIELD1, "ZZZ");
        ASSERT_TRUE(Insert(&r));
        EXPECT_EQ(Leggi(NOME_DATI), intero + Disco(Rec{"ZZZ", "", ""}));
        unlink(NOME_SCARTI);
    }
}

TEST_F(Riparazione, WholeRecordsAreLeftAloneAndNoDiscardsAppear) {
    for (int n : {0, 1, 72}) {
        SCOPED_TRACE(n);
        AzzeraGlobali();
        ImpostaCodici();
        const std::string dati = Disco(Numerati(n));
        Scrivi(NOME_DATI, dati);
        Inizializza();
        EXPECT_EQ(Leggi(NOME_DATI), dati);
        EXPECT_FALSE(Esiste(NOME_SCARTI));
    }
}

// After the login and before the menu, once; the next run says nothing.
TEST_F(Riparazione, TheUserIsToldOnceAfterTheLogin) {
    std::string intero, coda;
    Prepara(CODE_TRONCHE[1], intero, coda);
    const std::vector<int> login = T(Minuscola(PREDEFINITA) + "\r");
    const std::vector<int> esci = {tasti::ESC, 's', tasti::ESC};
    std::vector<int> tasti = login;
    tasti.push_back(tasti::ESC);   // closes the notice
    tasti.insert(tasti.end(), esci.begin(), esci.end());
    EXPECT_EQ(Avvia(tasti), 0);
    ASSERT_GE(SeamSchermate(), 3u);
    EXPECT_TRUE(Mostrava(0, "Inserisci parola d'ordine:"));
    EXPECT_FALSE(Mostrava(0, AVVISO_RIPARATO));
    EXPECT_EQ(Dialogo(login.size(), 32), AVVISO_RIPARATO);
    // The narrow dialog alone on a cleared screen.
    for (int r = 1; r <= RIGHE; ++r) {
        std::string riga = SeamSchermataRiga(login.size(), r);
        EXPECT_EQ(riga.substr(0, 19) + riga.substr(60), std::string(39, ' ')) << r;
        if (r < 10 || r > 14) {
            EXPECT_EQ(riga, std::string(80, ' ')) << r;
        }
    }
    EXPECT_FALSE(Mostrava(login.size(), "Principale"));
    EXPECT_TRUE(Mostrava(login.size() + 1, "*** Menù Principale ***"_k));
    EXPECT_FALSE(Mostrava(login.size() + 1, AVVISO_RIPARATO));
    EXPECT_EQ(Leggi(NOME_DATI), intero);
    EXPECT_EQ(Leggi(NOME_SCARTI), coda);

    tasti = login;
    tasti.insert(tasti.end(), esci.begin(), esci.end());
    EXPECT_EQ(Avvia(tasti), 0);
    EXPECT_FALSE(MostravaMai(AVVISO_RIPARATO));
    EXPECT_EQ(Leggi(NOME_SCARTI), coda);
}

// A refused login shows no notice; the file is repaired all the same.
TEST_F(Riparazione, ARefusedLoginShowsNoNotice) {
    std::string intero, coda;
    Prepara(CODE_TRONCHE[0], intero, coda);
    std::vector<int> tasti = T("uno\rdue\rtre\r");
    tasti.push_back(tasti::ESC);
    EXPECT_EQ(Avvia(tasti), 0);
    EXPECT_FALSE(MostravaMai(AVVISO_RIPARATO));
    EXPECT_EQ(Leggi(NOME_DATI), intero);
}

// Every call of the repair made to fail in turn: either the tail is moved and
// the file cut, or the start is refused with one line and the data file keeps
// every byte (the discards may already hold a copy of the tail).
TEST_F(Riparazione, EveryCallOfTheRepairFailsInTurn) {
    const Coda &c = std::end(CODE_TRONCHE)[-1];
    std::string intero, coda;
    GuastoDisco conta;
    Prepara(c, intero, coda);
    AzzeraGlobali();
    DiscoGuasto(&conta);
    Inizializza();
    DiscoGuasto(nullptr);
    ASSERT_EQ(Leggi(NOME_DATI), intero);
    int provati = 0;
    for (int tipo = 0; tipo < D_TIPI; ++tipo)
        for (long n = 1; n <= conta.conta[tipo]; ++n) {
            SCOPED_TRACE(std::string(NOMI_TIPI[tipo]) + " #" + std::to_string(n));
            AzzeraGlobali();
            unlink(NOME_SCARTI);
            Prepara(c, intero, coda);
            GuastoDisco g;
            g.tipo = tipo, g.ennesima = n, g.err = tipo == D_WRITE ? ENOSPC : EIO;
            DiscoGuasto(&g);
            testing::internal::CaptureStderr();
            int stato = -1;
            try {
                Inizializza();
                stato = 0;
            } catch (const SeamUscita &u) {
                stato = u.status;
            }
            std::string errore = testing::internal::GetCapturedStderr();
            DiscoGuasto(nullptr);
            ++provati;
            const std::string dati = Leggi(NOME_DATI), scarti = Leggi(NOME_SCARTI);
            if (stato == 0) {
                EXPECT_EQ(dati, intero);
                EXPECT_EQ(scarti, c.scarti + coda);
                EXPECT_EQ(errore, "");
            } else {
                EXPECT_EQ(stato, 1);
                EXPECT_EQ(dati, intero + coda);
                EXPECT_TRUE(scarti == c.scarti || scarti == c.scarti + coda) << scarti;
                EXPECT_EQ(std::count(errore.begin(), errore.end(), '\n'), 1) << errore;
                EXPECT_NE(errore.find(NOME_DATI), std::string::npos) << errore;
            }
        }
    EXPECT_GE(provati, 8);
}
