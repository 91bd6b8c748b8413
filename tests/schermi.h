// The fixture of the screen tests: a data file of typed records open in FD,
// the menu reset, and short names for reading the content window, the list
// window and the dialogs (in celle.h's coordinates) and the record form.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archivio.h"
#include "celle.h"
#include "console/gui.h"
#include "prova.h"
#include "screens/screens.h"

class Schermi : public Prova {
protected:
    void SetUp() override {
        Prova::SetUp();
        MenuAzzera();
        SeamPremuti(true);
        SeamSpazioLibero(1ull << 40);
        MAXBLOCCHI = 35087719;
    }
    void TearDown() override {
        MenuAzzera();
        Prova::TearDown();
    }

    // One case of a table: the records in a fresh data file, the console reset,
    // keys pressed one at a time and every wait recorded.
    void Scena(const std::vector<Rec> &v) {
        Archivio(v);
        SeamAttiva();
        SeamPremuti(true);
        SeamRegistra(true);
    }

    // KARNELIO.DAT holding the records, written as the program writes them, open in FD.
    void Archivio(const std::vector<Rec> &v) {
        if (FD) fclose(FD);
        FD = nullptr;
        FILE *f = fopen(NOME_DATI, "wb");
        ASSERT_NE(f, nullptr);
        for (const Rec &r : v) {
            DATI *b = ResetDati();
            Copia(b->FIELD1, Memorizzato(r.cognome));
            Copia(b->FIELD2, Memorizzato(r.nome));
            Copia(b->FIELD3, Memorizzato(r.tel));
            ScriviBlocco(f, b);
            free(b);
        }
        fclose(f);
        ASSERT_EQ(Leggi(NOME_DATI), Disco(v));
        FD = fopen(NOME_DATI, "r+b");
        ASSERT_NE(FD, nullptr);
    }
    static std::string Dat() { return Leggi(NOME_DATI); }

    // The surname of the record that the next read of FD yields ("" at the end).
    static std::string Prossimo() {
        DATI *b = ResetDati();
        LeggiBlocco(FD, b);
        std::string s = b->FIELD1;
        free(b);
        return s;
    }

    // The whole screen, glyphs and colours, to tell whether a key changed anything.
    static std::string Schermo() { return SchermoIntero(); }
};

// Cells and texts of the content window (2,4,79,21) and of the list window
// (1,4,80,21); S..: the same text in the screen recorded at the k-th key wait.
inline Cella W(int c, int r) { return CellaIn(CONTENUTO, c, r); }
inline std::string TW(int c, int r, int len) { return TestoIn(CONTENUTO, c, r, len); }
inline Cella L(int c, int r) { return CellaIn(ELENCO, c, r); }
inline std::string TL(int c, int r, int len) { return TestoIn(ELENCO, c, r, len); }
inline std::string Tratto(size_t k, int col, int row, int len) { return TestoIn(k, SCHERMO, col, row, len); }
inline std::string SW(size_t k, int c, int r, int len) { return TestoIn(k, CONTENUTO, c, r, len); }
inline std::string SL(size_t k, int c, int r, int len) { return TestoIn(k, ELENCO, c, r, len); }

// Field texts of the record form: 20 (or 10) cells with the underscores behind the text.
inline std::string Campo(const std::string &testo, size_t w) {
    std::string t = testo;
    for (char &c : t)
        if (c == ' ') c = '\xFF';
    return t + std::string(w - t.size(), '_');
}
inline std::string Modulo(size_t k, int riga, size_t w) { return SW(k, 14, riga, static_cast<int>(w)); }
inline std::string ModuloOra(int riga, size_t w) { return TW(14, riga, static_cast<int>(w)); }

// The narrow dialog's text, from its cell (4,3).
inline std::string Dialogo(size_t k, int len) { return TestoIn(k, STRETTA, 4, 3, len); }

// The title band's row.
inline bool Titolo(size_t k, const std::string &t) {
    return SeamSchermataRiga(k, 2).find("*** " + t + " ***") != std::string::npos;
}

constexpr uint8_t BLU_CIANO = 0x31, ROSSO_CIANO = 0x34, GIALLO_CIANO = 0x3E;

// The cells of a form field showing a record's field read from the file:
// the stored text over the underscores, or a blank field's full run of filler.
inline std::string Mostrato(const std::string &testo, size_t w) {
    std::string t = Memorizzato(testo);
    if (t.find_first_not_of('\xFF') == std::string::npos) return std::string(w, '\xFF');
    return t + std::string(w - t.size(), '_');
}
// The three fields of the form in the k-th screen show r.
inline ::testing::AssertionResult Mostra(size_t k, const Rec &r) {
    std::string c = Modulo(k, 3, 20), n = Modulo(k, 5, 20), t = Modulo(k, 7, 10);
    if (c == Mostrato(r.cognome, 20) && n == Mostrato(r.nome, 20) && t == Mostrato(r.tel, 10))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen " << k << " shows [" << c << "|" << n << "|" << t << "]";
}
inline ::testing::AssertionResult MostraVuoto(size_t k) {
    std::string c = Modulo(k, 3, 20), n = Modulo(k, 5, 20), t = Modulo(k, 7, 10);
    if (c == Campo("", 20) && n == Campo("", 20) && t == Campo("", 10)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen " << k << " shows [" << c << "|" << n << "|" << t << "]";
}
