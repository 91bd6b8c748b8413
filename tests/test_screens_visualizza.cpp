/*
 * Runs the single-record viewer on queued keys and checks the form drawn, the page number it
 * returns and the record the file is left on. A test builds the archive, positions the file,
 * queues keys up to the one that leaves, and then calls Visualizza, which consumes them. Deletion
 * is followed through its three endings: declined, done, and failed while writing. Whether or not
 * the write succeeds, a confirmed deletion returns page 1, while a plain exit returns the page
 * passed in.
 */
#include "schermi.h"

using Viewer = Schermi;

TEST_F(Viewer, LayoutAndLegend) {
    Archivio(Numerati(3));
    Posiziona(2);
    SeamTasti({'T'});
    EXPECT_EQ(Visualizza(1), 1);
    EXPECT_NE(SeamRiga(2).find("*** Visualizzazione Dati ***"), std::string::npos);
    EXPECT_NE(SeamRiga(23).find("Usa i tasti indicati per scegliere, i cursori per cambiare record."),
              std::string::npos);
    EXPECT_EQ(TW(4, 3, 31), "COGNOME: [COGNOME002__________]");
    EXPECT_EQ(TW(4, 5, 31), "NOME:    [NOME002_____________]");
    EXPECT_EQ(TW(4, 7, 21), "TEL.:    [1002______]");
    const std::string legenda = " [\x11 RECORD \x10] [C]ancella [S]tampa [T]orna indietro";
    EXPECT_EQ(TW(3, 17, static_cast<int>(legenda.size())), legenda);
    // String index i sits in column 3 + i, so the loop starts at the first bracket, column 4. The
    // C of [C]ancella has index 15 and therefore falls in column 18.
    for (int x = 4; x < 3 + static_cast<int>(legenda.size()); ++x) {
        bool rosso = (x >= 5 && x <= 14) || x == 18 || x == 29 || x == 38;
        EXPECT_EQ(W(x, 17).attr, rosso ? ROSSO_CIANO : GIALLO_CIANO) << x;
    }
    EXPECT_EQ(TW(65, 17, 11), std::string(11, ' '));
    EXPECT_EQ(Prossimo(), "COGNOME001");
}

TEST_F(Viewer, StepsBeepsAtTheEndsAndReturnsItsPage) {
    const int D = tasti::DESTRA, S = tasti::SINISTRA;
    struct Caso {
        const char *nome;
        int n, aperto, pg;
        std::vector<int> tasti;     // the last one leaves
        std::vector<int> mostrati;  // the record shown at each key wait
        int beep;
        // This is the first record of the page passed in, (pg - 1) * 12 + 1, whatever record was
        // shown last: page 2 gives 13 and page 3 gives 25.
        std::string poi;          // what the next read yields afterwards
    };
    const Caso casi[] = {
        {"Left on record 1", 3, 1, 1, {S, 'T'}, {1, 1}, 1, "COGNOME001"},
        {"Right on the last", 3, 3, 1, {D, 'T'}, {3, 3}, 1, "COGNOME001"},
        {"a single record: both beep", 1, 1, 1, {S, D, 't'}, {1, 1, 1}, 2, "COGNOME001"},
        {"to the end and back", 3, 1, 1, {D, D, D, S, S, S, 'T'}, {1, 2, 3, 3, 2, 1, 1}, 2, "COGNOME001"},
        {"opened on 13, Left", 30, 13, 2, {S, 'T'}, {13, 12}, 0, "COGNOME013"},
        {"opened on 13, Right", 30, 13, 2, {D, 'T'}, {13, 14}, 0, "COGNOME013"},
        {"R shows record 1, T still returns the page", 30, 27, 3, {D, 'R', D, 'r', 't'}, {27, 28, 1, 2, 1}, 0,
         "COGNOME025"},
        {"Esc and keys without an action do nothing", 3, 2, 1, {'Z', 'z', tasti::ESC, 'x', 'T'}, {2, 2, 2, 2, 2}, 0,
         "COGNOME001"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Scena(Numerati(c.n));
        Posiziona(c.aperto);
        for (int k : c.tasti) SeamTasto(k);
        EXPECT_EQ(Visualizza(c.pg), c.pg);
        // One screen is recorded per key wait, so mostrati needs as many entries as tasti. The
        // assertion stops the test before a missing screen is indexed.
        ASSERT_EQ(SeamSchermate(), c.mostrati.size());
        for (size_t i = 0; i < c.mostrati.size(); ++i) EXPECT_TRUE(Mostra(i, Numerato(c.mostrati[i])));
        EXPECT_EQ(SeamCampanelli(), c.beep);
        EXPECT_EQ(Prossimo(), c.poi);
        EXPECT_EQ(Dat(), Disco(Numerati(c.n)));
    }
}

TEST_F(Viewer, DeleteQuestionAnsweredNo) {
    Archivio(Numerati(3));
    Posiziona(2);
    SeamRegistra(true);
    // Waits: 0 viewer, 1 question, 2 viewer, 3 question, 4 viewer, 5 record 3. Both letter cases
    // are tried for the question and for its answer.
    SeamTasti({'C', 'N', 'c', 'n', tasti::DESTRA, 'T'});
    EXPECT_EQ(Visualizza(1), 1);
    ASSERT_EQ(SeamSchermate(), 6u);
    const std::string domanda = " Lo cancello veramente ? [S]i [N]o";
    for (size_t k : {1u, 3u}) EXPECT_EQ(Dialogo(k, 34), domanda);
    for (size_t k : {2u, 4u}) {
        EXPECT_TRUE(Mostra(k, Numerato(2)));
        EXPECT_EQ(Dialogo(k, 34).find("cancello"), std::string::npos);
    }
    EXPECT_TRUE(Mostra(5, Numerato(3)));   // and the file stands on it: Right gives the next one
    EXPECT_EQ(Dat(), Disco(Numerati(3)));
}

TEST_F(Viewer, DeleteQuestionAnsweredYes) {
    for (int s : {'S', 's'}) {
        SCOPED_TRACE(s);
        Archivio(Numerati(30));
        Posiziona(27);
        SeamTasti({tasti::DESTRA, 'C', s});
        // The viewer opens on 27 and Right moves to 28, which is the one deleted: offset 27 in the
        // zero-based vector. The result is 1 although page 3 was passed in.
        EXPECT_EQ(Visualizza(3), 1);
        std::vector<Rec> resto = Numerati(30);
        resto.erase(resto.begin() + 27);
        EXPECT_EQ(Dat(), Disco(resto));
        EXPECT_EQ(Prossimo(), "COGNOME001");
        // the deletion is shown under the search screen's title, the record still in the form
        EXPECT_NE(SeamRiga(2).find("*** Ricerca Dati ***"), std::string::npos);
        EXPECT_NE(SeamRiga(23).find("Usa [INVIO] per posizionarti e la tastiera per iniziare la ricerca."),
                  std::string::npos);
        EXPECT_EQ(ModuloOra(3, 10), "COGNOME028");
        EXPECT_EQ(TW(3, 17, 13), " [\x11 RECORD \x10]");
        EXPECT_EQ(TW(65, 17, 11), std::string(11, ' '));
    }
}

TEST_F(Viewer, FailedDeletionSaysSoAndStartsOver) {
    Archivio(Numerati(3));
    const std::string prima = Dat();
    Posiziona(3);
    SeamRegistra(true);
    SeamTasti({'C', 'S', 'x', tasti::ESC});
    int32_t r;
    {
        // The two records that would remain take 114 bytes, above this limit, so the rewrite
        // fails. The block ends the limit before the files are inspected.
        LimiteFile limite(57);
        r = Visualizza(1);
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(Dat(), prima);
    EXPECT_FALSE(Esiste(NOME_TMP));
    ASSERT_EQ(SeamSchermate(), 4u);
    EXPECT_EQ(Dialogo(2, 34), " Errore di scrittura ! [Esc] Torna");
    EXPECT_TRUE(Titolo(2, "Ricerca Dati"));
    EXPECT_EQ(Prossimo(), "COGNOME001");
    EXPECT_EQ(SeamTastiInCoda(), 0u);
}
