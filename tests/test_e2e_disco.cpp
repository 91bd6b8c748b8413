// Whole runs against what the disk and the directory hold: a file-size limit
// that stops a write halfway, and files kept elsewhere behind symbolic links.
// (Names that are no regular file, refused at start: test_eseguibile.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "archivio.h"
#include "sessione.h"
#include "tmux.h"

using namespace e2e;

namespace {

// 100 blocks of 1024 bytes for the program alone, SIGXFSZ left as a shell
// leaves it: unless the program sees to it, the write that crosses the
// limit kills it.
constexpr uintmax_t LIMITE = 100 * 1024;
const std::string LIMITATO = "bash -c " + tmux::Quota("ulimit -f 100; exec " + tmux::Quota(PROGRAMMA));

const std::string AVVISO = " Errore di scrittura ! [Esc] Torna";

// Waits for testo or for the end of the run, whichever comes first; only
// testo succeeds. A run that ended shows its exit status in the message.
AssertionResult PrimaDellaFine(const Sessione &s, const std::string &testo) {
    s.Finche([&] { return s.Mostra(testo) || s.Mostra("FINE1 "); }, testo);
    if (s.Mostra(testo)) return AssertionSuccess();
    return AssertionFailure() << "never shown: " << testo << "\n" << s.Schermo();
}

// Large files compared without printing them: the sizes and the first byte apart.
AssertionResult Identico(const std::string &avuto, const std::string &atteso) {
    if (avuto == atteso) return AssertionSuccess();
    size_t i = 0;
    while (i < avuto.size() && i < atteso.size() && avuto[i] == atteso[i]) ++i;
    return AssertionFailure() << avuto.size() << " bytes, wanted " << atteso.size() << "; they part at byte " << i;
}

// p is a symbolic link whose text is bersaglio.
AssertionResult Collegamento(const fs::path &p, const fs::path &bersaglio) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec)))
        return AssertionFailure() << p << " is no longer a link: "
                                  << (fs::is_regular_file(p, ec) ? "a regular file" : "not a regular file");
    fs::path testo = fs::read_symlink(p, ec);
    if (testo == bersaglio) return AssertionSuccess();
    return AssertionFailure() << p << " links to " << testo << ", wanted " << bersaglio;
}

std::set<std::string> Nomi(const fs::path &cartella) {
    std::set<std::string> v;
    for (const auto &e : fs::directory_iterator(cartella)) v.insert(e.path().filename().string());
    return v;
}

}  // namespace

// A record whose write crosses the limit is refused like any failed write:
// the notice, the data file as it was, nothing left beside it, and the
// program goes on. Appended at the end or rebuilt through KARNELIO.TMP.
TEST(E2eDisco, ARecordPastTheFileSizeLimitLeavesTheDataFileAsItWas) {
    const std::string dati = Elenco(1796);
    ASSERT_LT(dati.size(), LIMITE);
    ASSERT_GT(dati.size() + 57, LIMITE);
    struct Caso {
        const char *come, *cognome;
    } casi[] = {{"appended", "ZZZZ"}, {"rebuilt", "AAAA"}};
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.come);
        Sessione s(1, LIMITATO);
        ASSERT_TRUE(s.Avviata());
        s.Deponi("KARNELIO.DAT", dati);
        s.Via();
        ASSERT_TRUE(s.Accedi(PAROLA));
        s.Tasti({"F1"});
        ASSERT_TRUE(s.Vede(FORM_VUOTO));
        for (const char *f : {c.cognome, "X", "1"}) ASSERT_TRUE(s.Campo(f));
        ASSERT_TRUE(s.Vede("Memorizzo ?"));
        s.Scrivi("s");
        const AssertionResult avviso = PrimaDellaFine(s, AVVISO);
        EXPECT_TRUE(avviso);
        EXPECT_TRUE(Identico(s.Leggi("KARNELIO.DAT"), dati));
        EXPECT_FALSE(fs::exists(s.File("KARNELIO.TMP")));
        if (!avviso) continue;

        // Back to the form with the record still in it, then out as usual.
        s.Tasti({"Escape"});
        const std::string modulo = "COGNOME: [" + std::string(c.cognome);
        ASSERT_TRUE(s.Finche([&] { return !s.Mostra(AVVISO) && !s.Mostra("Memorizzo ?") && s.Mostra(modulo); },
                             "the form again"));
        ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
        ASSERT_TRUE(s.EsciConBackup());
        EXPECT_TRUE(TerminaleRestituito(s));
        EXPECT_TRUE(Identico(s.Leggi("KARNELIO.DAT"), dati));
        EXPECT_TRUE(Identico(s.Leggi("KARNELIO.BAK"), dati));
    }
}

// A data file larger than the limit reads well, but its backup copy cannot
// be made: the exit says so, keeps the backup there was, and still ends
// cleanly.
TEST(E2eDisco, ABackupPastTheFileSizeLimitKeepsTheOldOne) {
    const std::string dati = Elenco(2000), vecchia = Elenco(5);
    ASSERT_GT(dati.size(), LIMITE);
    Sessione s(1, LIMITATO);
    ASSERT_TRUE(s.Avviata());
    s.Deponi("KARNELIO.DAT", dati);
    s.Deponi("KARNELIO.BAK", vecchia);
    s.Via();
    ASSERT_TRUE(s.Accedi(PAROLA));
    ASSERT_TRUE(s.EscSi(" Vuoi uscire veramente ? [S]i [N]o"));
    const AssertionResult avviso = PrimaDellaFine(s, "Backup non riuscito ! [Esc] esci");
    EXPECT_TRUE(avviso);
    EXPECT_FALSE(fs::exists(s.File("KARNELIO.BAK.NEW")));
    EXPECT_EQ(s.Leggi("KARNELIO.BAK"), vecchia);
    EXPECT_TRUE(Identico(s.Leggi("KARNELIO.DAT"), dati));
    if (!avviso) return;
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.Vede(Fine(1, 0)));
    EXPECT_TRUE(TerminaleRestituito(s));
    EXPECT_EQ(s.Leggi("KARNELIO.BAK"), vecchia);
}

// The data file kept in another folder behind a link, named relative to the
// link or in full: the rebuild and the append write through the link, which
// stays as the user made it.
TEST(E2eDisco, ALinkedDataFileStaysALink) {
    const std::string dati = Elenco(3), atteso = Byte("AAAA", "X", "1") + dati + Byte("ZZZZ", "X", "1");
    for (bool assoluto : {false, true}) {
        SCOPED_TRACE(assoluto ? "absolute link" : "relative link");
        Sessione s;
        ASSERT_TRUE(s.Avviata());
        fs::create_directory(s.File("sub"));
        s.Deponi("sub/rubrica.dat", dati);
        const fs::path bersaglio = assoluto ? s.File("sub/rubrica.dat") : fs::path("sub/rubrica.dat");
        fs::create_symlink(bersaglio, s.File("KARNELIO.DAT"));
        s.Via();
        ASSERT_TRUE(s.Accedi(PAROLA));
        s.Tasti({"F1"});
        ASSERT_TRUE(s.Vede(FORM_VUOTO));
        ASSERT_TRUE(s.Record("AAAA", "X", "1"));   // sorts first: the file is rebuilt
        ASSERT_TRUE(s.Record("ZZZZ", "X", "1"));   // sorts last: appended
        ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
        ASSERT_TRUE(s.EsciConBackup());
        EXPECT_TRUE(Collegamento(s.File("KARNELIO.DAT"), bersaglio));
        EXPECT_EQ(s.Leggi("sub/rubrica.dat"), atteso);
        EXPECT_EQ(s.Leggi("KARNELIO.BAK"), atteso);
        EXPECT_EQ(Nomi(s.File("sub")), std::set<std::string>{"rubrica.dat"});
        EXPECT_EQ(Nomi(s.File("")), (std::set<std::string>{"KARNELIO.BAK", "KARNELIO.DAT", "KARNELIO.OPT", "sub"}));
    }
}

// The options file and the backup behind links too: the switch saved and
// the backup made write through them.
TEST(E2eDisco, LinkedOptionsAndBackupFilesStayLinks) {
    const std::string dati = Elenco(4);
    Sessione s;
    ASSERT_TRUE(s.Avviata());
    fs::create_directory(s.File("conf"));
    s.Deponi("conf/opzioni", OPZIONI(1, PREDEFINITA));
    s.Deponi("conf/copia", Elenco(1));
    fs::create_symlink("conf/opzioni", s.File("KARNELIO.OPT"));
    fs::create_symlink("conf/copia", s.File("KARNELIO.BAK"));
    s.Deponi("KARNELIO.DAT", dati);
    s.Via();
    ASSERT_TRUE(s.Accedi(PAROLA));
    s.Tasti({"F4"});
    ASSERT_TRUE(s.Vede("[ F2 ]          Backup dei dati <SI>"));
    struct {
        int backup;
        const char *riga;
    } passi[] = {{0, "[ F2 ]          Backup dei dati <NO>"}, {1, "[ F2 ]          Backup dei dati <SI>"}};
    for (auto &p : passi) {
        s.Tasti({"F2"});
        ASSERT_TRUE(s.Vede(p.riga));
        EXPECT_TRUE(Collegamento(s.File("KARNELIO.OPT"), "conf/opzioni")) << p.riga;
        EXPECT_EQ(s.Leggi("conf/opzioni"), OPZIONI(p.backup, PREDEFINITA)) << p.riga;
    }
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.EsciConBackup());
    EXPECT_TRUE(Collegamento(s.File("KARNELIO.BAK"), "conf/copia"));
    EXPECT_EQ(s.Leggi("conf/copia"), dati);
    EXPECT_TRUE(Collegamento(s.File("KARNELIO.OPT"), "conf/opzioni"));
    EXPECT_EQ(Nomi(s.File("conf")), (std::set<std::string>{"copia", "opzioni"}));
    EXPECT_EQ(Nomi(s.File("")), (std::set<std::string>{"KARNELIO.BAK", "KARNELIO.DAT", "KARNELIO.OPT", "conf"}));
}

// A data file left with part of a record at its end, as an append cut short
// by a power cut leaves it: the start moves those bytes to KARNELIO.SCARTI,
// the user is told once after the login, and the next record lands on a
// record boundary. The next run says nothing.
TEST(E2eDisco, ATornTailIsMovedAsideAndTheUserToldOnce) {
    const std::string dati = Elenco(3), coda = Byte("ULTIMO", "NOME", "123").substr(0, 28);
    const std::string avviso = " Archivio riparato ! [Esc] Torna";
    Sessione s(2);
    ASSERT_TRUE(s.Avviata());
    s.Deponi("KARNELIO.DAT", dati + coda);
    s.Via();
    ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
    ASSERT_TRUE(s.Segreto(PAROLA));
    ASSERT_TRUE(s.Vede(avviso));
    EXPECT_TRUE(s.Cella(23, 12, " ", GIALLO, ROSSO));
    EXPECT_TRUE(s.Cella(24, 12, "A", GIALLO, ROSSO));
    EXPECT_FALSE(s.Mostra("Principale"));
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), dati);
    EXPECT_EQ(s.Leggi("KARNELIO.SCARTI"), coda);
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));
    EXPECT_FALSE(s.Mostra(avviso));
    s.Tasti({"F1"});
    ASSERT_TRUE(s.Vede(FORM_VUOTO));
    ASSERT_TRUE(s.Record("ZZZZ", "X", "1"));
    ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));
    ASSERT_TRUE(s.EscSi(" Vuoi uscire veramente ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede("Backup ultimato ! [Esc] esci"));
    s.Tasti({"Escape"});
    const std::string dopo = dati + Byte("ZZZZ", "X", "1");
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), dopo);
    EXPECT_EQ(s.Leggi("KARNELIO.BAK"), dopo);

    ASSERT_TRUE(s.Accedi(PAROLA));
    EXPECT_FALSE(s.Mostra(avviso));
    ASSERT_TRUE(s.EscSi(" Vuoi uscire veramente ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede("Backup ultimato ! [Esc] esci"));
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.Vede(Fine(2, 0)));
    EXPECT_TRUE(TerminaleRestituito(s));
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), dopo);
    EXPECT_EQ(s.Leggi("KARNELIO.SCARTI"), coda);
    EXPECT_EQ(Nomi(s.File("")),
              (std::set<std::string>{"KARNELIO.BAK", "KARNELIO.DAT", "KARNELIO.OPT", "KARNELIO.SCARTI"}));
}
