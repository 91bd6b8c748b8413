/*
 * Checks the paged record list: twelve rows to a page, a mark that moves between rows, Left and
 * Right to turn pages, and Enter to open the marked record in the viewer. The helpers turn a
 * recorded screen into record numbers, a page counter and a mark position, so that expectations
 * can be written as plain integers. Screen 0 is the list before any key, and screen i + 1 shows
 * the effect of key i. After the viewer closes, the list resumes on the page it came from, or on
 * page 1 if a deletion was confirmed.
 */
#include "schermi.h"

using PageList = Schermi;

namespace {

// The record numbers shown on list rows 1 to 12 of the k-th recorded screen
// (0: an empty row); each row must show all three fields of its record.
std::vector<int> Righe(size_t k) {
    std::vector<int> v;
    for (int r = 1; r <= 12; ++r) {
        // List row r is drawn on window line r + 3. The 52 columns are two fields of 21 and one of
        // 10.
        std::string riga = SL(k, 2, r + 3, 52);
        int num = 0;
        if (riga != std::string(52, ' ')) {
            // The number follows the seven letters of COGNOME, so "COGNOME013" yields 13. Blank
            // rows must be skipped first, because stoi throws when it finds no digits.
            num = std::stoi(riga.substr(7, 3));
            Rec a = Numerato(num);
            EXPECT_EQ(riga, a.cognome + std::string(21 - a.cognome.size(), ' ') + a.nome +
                                std::string(21 - a.nome.size(), ' ') + a.tel + std::string(10 - a.tel.size(), ' '))
                << "row " << r;
        }
        v.push_back(num);
    }
    return v;
}

// Builds the expected result of Righe for consecutive records, padded with zeros to twelve rows:
// Da(13, 15) is 13, 14, 15 and nine zeros.
std::vector<int> Da(int primo, int ultimo) {
    std::vector<int> v;
    for (int k = primo; k <= ultimo; ++k) v.push_back(k);
    v.resize(12, 0);
    return v;
}

std::string ContatoreIn(size_t k) { return SL(k, 60, 16, 14); }
// With a one-digit page this is 13 characters plus the glyph that follows, exactly the 14 columns
// ContatoreIn reads. A two-digit page would need a wider read.
std::string Contatore(int pg) { return "[ Pagina: " + std::to_string(pg) + " ]\xCD"; }

// The row that carries the mark in the k-th screen (0 when none or several).
int Segno(size_t k) {
    // A second marked row turns the result to -1, and it stays there for further ones. Marks on
    // rows 3 and 7 therefore give 3, then -1, and finally 0.
    int trovato = 0;
    for (int r = 1; r <= 12; ++r)
        if (SL(k, 1, r + 3, 1) == "[" && SL(k, 80, r + 3, 1) == "]") trovato = trovato ? -1 : r;
    return trovato < 0 ? 0 : trovato;
}

}  // namespace

TEST_F(PageList, LayoutOfAPageWithOneRecord) {
    Archivio(Numerati(1));
    SeamTasti({'T'});
    Visualizzazione();
    EXPECT_NE(SeamRiga(2).find("*** Visualizzazione Dati ***"), std::string::npos);
    EXPECT_NE(SeamRiga(23).find("Usa i tasti indicati per scegliere, i cursori e invio per selezionare."),
              std::string::npos);
    // The literal is split after \xBA because C is a hexadecimal digit, and the escape would
    // otherwise swallow it.
    EXPECT_EQ(TL(1, 2, 16), "\xBA" "COGNOME:       ");
    EXPECT_EQ(TL(23, 2, 6), "NOME: ");
    EXPECT_EQ(TL(44, 2, 6), "TEL.: ");
    EXPECT_EQ(TL(1, 4, 54), "[COGNOME001" + std::string(11, ' ') + "NOME001" + std::string(14, ' ') + "1001" +
                                std::string(7, ' '));
    EXPECT_EQ(L(1, 4).attr, GIALLO_CIANO);
    EXPECT_EQ(L(80, 4).car, ']');
    // The brackets of the mark are yellow, while the record between them keeps the blue of
    // ordinary text.
    EXPECT_EQ(L(2, 4).attr, BLU_CIANO);
    for (int r = 5; r <= 15; ++r) EXPECT_EQ(TL(1, r, 80), std::string(80, ' ')) << r;
    EXPECT_EQ(TL(60, 16, 14), Contatore(1));
    const std::string legenda = " [\x11 PAGINA \x10] [\x1E RECORD \x1F \x11\xD9] [S]tampa [T]orna al men\x97";
    EXPECT_EQ(TL(3, 17, static_cast<int>(legenda.size())), legenda);
    for (int x = 4; x < 3 + static_cast<int>(legenda.size()); ++x) {
        bool rosso = (x >= 5 && x <= 14) || (x >= 18 && x <= 30) || x == 34 || x == 43;
        EXPECT_EQ(L(x, 17).attr, rosso ? ROSSO_CIANO : GIALLO_CIANO) << x;
    }
    EXPECT_EQ(TL(65, 17, 11), std::string(11, ' '));
    EXPECT_EQ(SeamCampanelli(), 0);
}

TEST_F(PageList, PagesTurnForwardAndBack) {
    const int D = tasti::DESTRA, S = tasti::SINISTRA;
    struct Passo {
        int tasto, pagina, primo, ultimo;
        bool beep;
    };
    struct Caso {
        int n;
        std::vector<Passo> passi;
    };
    // The sizes lie around multiples of twelve. With 12 records Right beeps at once, 13 open a
    // second page holding one record, and 24 and 36 end on a full page with no empty page after
    // it.
    const Caso casi[] = {
        {1, {{D, 1, 1, 1, true}, {S, 1, 1, 1, true}}},
        {12, {{D, 1, 1, 12, true}, {S, 1, 1, 12, true}}},
        {13, {{D, 2, 13, 13, false}, {D, 2, 13, 13, true}, {S, 1, 1, 12, false}, {S, 1, 1, 12, true}}},
        {15, {{D, 2, 13, 15, false}, {S, 1, 1, 12, false}}},
        {24, {{D, 2, 13, 24, false}, {D, 2, 13, 24, true}, {S, 1, 1, 12, false}}},
        {30, {{D, 2, 13, 24, false}, {D, 3, 25, 30, false}, {D, 3, 25, 30, true}, {S, 2, 13, 24, false},
              {S, 1, 1, 12, false}, {S, 1, 1, 12, true}}},
        {35, {{D, 2, 13, 24, false}, {D, 3, 25, 35, false}, {S, 2, 13, 24, false}, {D, 3, 25, 35, false}}},
        {36, {{D, 2, 13, 24, false}, {D, 3, 25, 36, false}, {D, 3, 25, 36, true}, {S, 2, 13, 24, false},
              {D, 3, 25, 36, false}}},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.n);
        Scena(Numerati(c.n));
        int beep = 0;
        for (const Passo &p : c.passi) {
            SeamTasto(p.tasto);
            // The flag counts as 0 or 1, so the total is the number of beeps expected over the
            // whole run.
            beep += p.beep;
        }
        SeamTasto('T');
        Visualizzazione();
        EXPECT_EQ(Righe(0), Da(1, std::min(c.n, 12)));
        for (size_t i = 0; i < c.passi.size(); ++i) {
            SCOPED_TRACE(i);
            const Passo &p = c.passi[i];
            EXPECT_EQ(Righe(i + 1), Da(p.primo, p.ultimo));
            EXPECT_EQ(ContatoreIn(i + 1), Contatore(p.pagina));
            EXPECT_EQ(Segno(i + 1), 1);
            if (p.beep) {
                // A refused page turn must leave the picture as it was, so all 25 rows are
                // compared with the screen before the key.
                for (int r = 1; r <= 25; ++r) EXPECT_EQ(SeamSchermataRiga(i + 1, r), SeamSchermataRiga(i, r));
            }
        }
        EXPECT_EQ(SeamCampanelli(), beep);
        EXPECT_EQ(Dat(), Disco(Numerati(c.n)));
    }
}

TEST_F(PageList, MarkMovesAndIsKeptEnterOnAnEmptyRowBeeps) {
    const int D = tasti::DESTRA, S = tasti::SINISTRA, G = tasti::GIU, U = tasti::SU, E = tasti::ENTER;
    struct Caso {
        const char *nome;
        int n;
        std::vector<int> tasti;
        int segno;            // mark at the end
        std::vector<int> righe;
        int beep;
    };
    // Moving the mark past row 1 or row 12 is silent, while Enter on an empty row beeps. With 15
    // records, seven Downs reach row 8. Page 2 fills only rows 1 to 3, so Enter there beeps, and
    // Left returns to page 1 with the mark still on row 8.
    const Caso casi[] = {
        {"up on row 1, down on row 12", 1, {U, G, G, G, G, G, G, G, G, G, G, G, G, G}, 12, Da(1, 1), 0},
        {"row 8 kept on a short last page, Enter beeps, back", 15, {G, G, G, G, G, G, G, D, E, S}, 8, Da(1, 12), 1},
        {"30 records: Enter on the first empty row, then Left", 30, {D, D, G, G, G, G, G, G, E, S}, 7, Da(13, 24), 1},
        {"one record: Enter on every empty row", 1, {G, E, G, E, G, E, G, E, G, E, G, E, U}, 6, Da(1, 1), 6},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Scena(Numerati(c.n));
        for (int k : c.tasti) SeamTasto(k);
        SeamTasto('t');
        Visualizzazione();
        // After n keys the screen of interest has index n, recorded while the closing 't' was
        // awaited.
        size_t ultima = c.tasti.size();
        EXPECT_EQ(Segno(ultima), c.segno);
        EXPECT_EQ(Righe(ultima), c.righe);
        EXPECT_EQ(SeamCampanelli(), c.beep);
    }
}

TEST_F(PageList, OpensTheMarkedRecordAndComesBackToItsPage) {
    Archivio(Numerati(30));
    SeamRegistra(true);
    // waits: 0 page 1 | 1 page 2 | 2 viewer on 13 | 3 on 12 | 4 page 2 | 5 row 2 | 6 viewer on 14
    //        7 on 15 | 8 on 1 | 9 page 2
    SeamTasti({tasti::DESTRA, tasti::ENTER, tasti::SINISTRA, 'T', tasti::GIU, tasti::ENTER, tasti::DESTRA, 'R',
               'T', 'T'});
    Visualizzazione();
    ASSERT_EQ(SeamSchermate(), 10u);
    EXPECT_TRUE(Titolo(2, "Visualizzazione Dati"));
    EXPECT_EQ(Modulo(2, 3, 10), "COGNOME013");
    EXPECT_EQ(Modulo(3, 3, 10), "COGNOME012");
    // The viewer was last showing record 12, which belongs to page 1, yet the list returns to page
    // 2, where it was opened, with the mark on row 1.
    EXPECT_EQ(Righe(4), Da(13, 24));
    EXPECT_EQ(Segno(4), 1);
    EXPECT_EQ(Modulo(6, 3, 10), "COGNOME014");
    EXPECT_EQ(Modulo(7, 3, 10), "COGNOME015");
    EXPECT_EQ(Modulo(8, 3, 10), "COGNOME001");
    EXPECT_EQ(Righe(9), Da(13, 24));
    EXPECT_EQ(Segno(9), 2);
    EXPECT_EQ(SeamCampanelli(), 0);
    EXPECT_EQ(Prossimo(), "COGNOME025");   // the file is left behind the page shown
}

TEST_F(PageList, DeletingThroughTheViewerRestartsAtPageOne) {
    Archivio(Numerati(15));
    SeamRegistra(true);
    // waits: 0 page 1 | 1 page 2 | 2 viewer on 13 | 3 question | 4 page 1 | 5 page 2
    SeamTasti({tasti::DESTRA, tasti::ENTER, 'C', 'S', tasti::DESTRA, 'T'});
    Visualizzazione();
    ASSERT_EQ(SeamSchermate(), 6u);
    std::vector<Rec> resto = Numerati(15);
    resto.erase(resto.begin() + 12);
    EXPECT_EQ(Dat(), Disco(resto));
    EXPECT_EQ(Righe(4), Da(1, 12));
    EXPECT_EQ(ContatoreIn(4), Contatore(1));
    // Page 1 still holds records 1 to 12, so with 13 gone page 2 starts at 14 and has two filled
    // rows.
    std::vector<int> due = {14, 15};
    due.resize(12, 0);
    EXPECT_EQ(Righe(5), due);
}

TEST_F(PageList, AFailedDeletionThroughTheViewerAlsoRestartsAtPageOne) {
    Archivio(Numerati(15));
    const std::string prima = Dat();
    SeamRegistra(true);
    // waits: 0 page 1 | 1 page 2 | 2 viewer on 13 | 3 question | 4 notice | 5 page 1
    SeamTasti({tasti::DESTRA, tasti::ENTER, 'C', 'S', tasti::ESC, 'T'});
    {
        // The fourteen records that would remain do not fit in 57 bytes, so the rewrite fails
        // after the question is answered.
        LimiteFile limite(57);
        Visualizzazione();
    }
    ASSERT_EQ(SeamSchermate(), 6u);
    EXPECT_EQ(Dialogo(4, 34), " Errore di scrittura ! [Esc] Torna");
    EXPECT_EQ(Righe(5), Da(1, 12));
    EXPECT_EQ(ContatoreIn(5), Contatore(1));
    EXPECT_EQ(Dat(), prima);
    EXPECT_FALSE(Esiste(NOME_TMP));
}

TEST_F(PageList, DeletingTheOnlyRecordEndsWithTheEmptyArchiveWarning) {
    Archivio(Numerati(1));
    SeamRegistra(true);
    // waits: 0 page | 1 viewer | 2 question | 3 warning over an empty page 1
    SeamTasti({tasti::ENTER, 'c', 's', tasti::ESC});
    Visualizzazione();
    ASSERT_EQ(SeamSchermate(), 4u);
    EXPECT_EQ(Dialogo(3, 33), " L'archivio é vuoto ! [Esc] Torna"_k);
    for (int r = 1; r <= 12; ++r) EXPECT_EQ(SL(3, 2, r + 3, 18), std::string(18, ' ')) << r;
    EXPECT_EQ(ContatoreIn(3), Contatore(1));
    EXPECT_EQ(Dat(), "");
    // The Esc that closes the warning also ends the list: no 'T' was queued, and running out of
    // keys would have thrown.
    EXPECT_EQ(SeamTastiInCoda(), 0u);
}

TEST_F(PageList, KeysWithoutActionChangeNothing) {
    Archivio(Numerati(13));
    // No leaving key is queued, so the list runs out of keys and throws. That leaves its screen
    // standing for Schermo to capture, as the reference for the second run.
    SeamTasti({tasti::F1});
    try {
        Visualizzazione();
    } catch (SeamTastiFiniti &) {
    }
    const std::string prima = Schermo();
    SeamRegistra(true);
    SeamTasti({'Z', 'z', tasti::ESC, 'x', tasti::F10, tasti::SPAZIO, tasti::BACKSPACE, 'T'});
    Visualizzazione();
    for (size_t k = 0; k < SeamSchermate(); ++k)
        for (int r = 1; r <= 25; ++r) EXPECT_EQ(SeamSchermataRiga(k, r), SeamSchermataRiga(0, r)) << k;
    EXPECT_EQ(Schermo(), prima);
    EXPECT_EQ(SeamCampanelli(), 0);
}
