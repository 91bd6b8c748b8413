// The print library as the real program maps it: not at all until the user
// prints, then the versioned libcups, reaching a print service of the tests'
// own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "sessione.h"
#include "stampante.h"

using namespace e2e;

namespace {

// The files the process has mapped, one line per mapping.
std::string Mappe(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(E2eStampa, ThePrintLibraryIsMappedOnlyOnceSIsPressedAndTheSyncsNever) {
    stampa::Servizio servizio;
    ASSERT_EQ(servizio.Avvia(), "");
    Sessione s(1, "env -u PRINTER -u LPDEST CUPS_SERVER=" + tmux::Quota(servizio.Socket()) + " " + PROGRAMMA);
    ASSERT_TRUE(s.Avviata());
    s.Deponi("KARNELIO.DAT", Elenco(30));
    s.Via();
    ASSERT_TRUE(s.Accedi(PAROLA));
    pid_t pid = s.Programma();
    ASSERT_GT(pid, 0);

    // Browsing, searching and inserting, without printing.
    s.Tasti({"F2"});
    ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
    s.Tasti({"Right"});
    ASSERT_TRUE(s.Vede("[ Pagina: 2 ]"));
    s.Scrivi("t");
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));
    s.Tasti({"F3"});
    ASSERT_TRUE(s.Vede("*** Ricerca/Cancella Dati ***"));
    ASSERT_TRUE(s.Campo("cognome000017"));
    ASSERT_TRUE(s.Vede("NOME:    [NOME000017__________]"));
    s.Scrivi("t");
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));
    s.Tasti({"F1"});
    ASSERT_TRUE(s.Record("Abate", "Ugo", "0101"));
    ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));
    std::string prima = Mappe(pid);
    ASSERT_NE(prima.find("libncursesw"), std::string::npos) << prima;   // the maps of the program itself
    EXPECT_EQ(prima.find("libcups"), std::string::npos) << prima;
    // Nor the sync's libraries, which a start that never syncs does not need.
    EXPECT_EQ(prima.find("libcurl"), std::string::npos) << prima;
    EXPECT_EQ(prima.find("libxml2"), std::string::npos) << prima;

    // The whole book printed from the page list.
    s.Tasti({"F2"});
    ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
    s.Scrivi("s");
    ASSERT_TRUE(s.Vede(" Stampo tutta la rubrica ? [S]i [N]o"));
    s.Scrivi("s");
    ASSERT_TRUE(s.Vede(" Stampa inviata ! [Esc] Torna"));
    EXPECT_NE(Mappe(pid).find("/libcups.so.2"), std::string::npos) << Mappe(pid);
    auto lavori = servizio.Lavori("karnelio", 1);
    ASSERT_EQ(lavori.size(), 1u);
    EXPECT_EQ(lavori[0].titolo, "Karnelio - rubrica completa");
    EXPECT_NE(lavori[0].testo.find("ABATE                UGO                  0101\n"), std::string::npos);
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.Finche([&] { return !s.Mostra("Stampa inviata"); }, "the page list again"));
    s.Scrivi("t");
    ASSERT_TRUE(s.EsciConBackup());
}
