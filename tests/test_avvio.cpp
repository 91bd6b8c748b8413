/*
 * Checks start-up and exit by comparing the files on disk with the globals that Inizializza and
 * Esci leave behind. Where a test starts twice, AzzeraGlobali runs in between, so what the second
 * start shows has to come from the files. An exit arrives as a thrown SeamUscita carrying the
 * status, which lets the test go on and inspect what was left.
 */
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "console/gui.h"
#include "prova.h"
#include "settings/extra.h"
#include "store/disco.h"

using Avvio = Prova;

TEST_F(Avvio, FirstStartCreatesTheOptionsAndAnEmptyDataFile) {
    Inizializza();
    EXPECT_EQ(MAXBLOCCHI, 35087719);
    ASSERT_NE(FD, nullptr);
    EXPECT_EQ(Leggi(NOME_DATI), "");
    std::string opt = Leggi(NOME_OPT);
    std::string intestazione = "1 " + std::to_string(strlen(KARNELIO_DEFAULT_PASSWORD)) + " ";
    EXPECT_EQ(opt.substr(0, intestazione.size()), intestazione);
    EXPECT_STREQ(PASSWORD, KARNELIO_DEFAULT_PASSWORD);
}

TEST_F(Avvio, ExistingFilesAreLoadedAndLeftUntouched) {
    // 57 bytes make exactly one record; a partial record at the end would be cut off at start and
    // the file would not stay untouched.
    std::string dati(57, ' ');
    dati.replace(0, 5, "ROSSI");
    Scrivi(NOME_DATI, dati);
    BACKUP = 0;
    strcpy(PASSWORD, "SEGRETO");
    ImpostaCodici();
    ScriviOpt();
    std::string opt = Leggi(NOME_OPT);
    AzzeraGlobali();

    Inizializza();
    EXPECT_EQ(BACKUP, 0);
    EXPECT_STREQ(PASSWORD, "SEGRETO");
    EXPECT_EQ(Leggi(NOME_OPT), opt);
    EXPECT_EQ(Leggi(NOME_DATI), dati);
    EXPECT_EQ(ftell(FD), 0);
}

TEST_F(Avvio, OptionsPresentDataMissing) {
    Inizializza();
    fclose(FD);
    FD = nullptr;
    std::string opt = Leggi(NOME_OPT);
    unlink(NOME_DATI);
    AzzeraGlobali();
    Inizializza();
    EXPECT_EQ(Leggi(NOME_DATI), "");
    EXPECT_EQ(Leggi(NOME_OPT), opt);
}

TEST_F(Avvio, EsciRestoresTheScreenAndClosesTheFile) {
    Inizializza();
    Table(0, "t", "h");
    try {
        Esci();
        FAIL() << "Esci returned";
    } catch (const SeamUscita &u) {
        EXPECT_EQ(u.status, 0);
    }
    EXPECT_EQ(FD, nullptr);
    for (int y = 1; y <= RIGHE; ++y)
        for (int x = 1; x <= COLONNE; ++x) {
            ASSERT_EQ(SeamCella(x, y).car, ' ');
            ASSERT_EQ(SeamCella(x, y).attr, 0x07);
        }
    EXPECT_EQ(SeamCursoreX(), 1);
    EXPECT_EQ(SeamCursoreY(), 1);
}

TEST_F(Avvio, ADataFileThatCannotBeCreatedEndsWithStatusOne) {
    // The link's target lies in a directory that does not exist, so creating the file fails even
    // for root, whom permission bits would not stop.
    ASSERT_EQ(symlink("nessuna-cartella/KARNELIO.DAT", NOME_DATI), 0);
    testing::internal::CaptureStderr();
    // Stays -1 if Inizializza returns normally, so the check for 1 fails then too.
    int status = -1;
    try {
        Inizializza();
    } catch (const SeamUscita &u) {
        status = u.status;
    }
    std::string errore = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(errore.find("KARNELIO.DAT"), std::string::npos) << errore;
    EXPECT_EQ(std::count(errore.begin(), errore.end(), '\n'), 1);
    EXPECT_EQ(FD, nullptr);
}

TEST_F(Avvio, OnlyOneCopyWorksInADirectory) {
    // flock locks belong to the open file description, so this second descriptor conflicts with
    // BloccaFile even within one process; closing it drops the lock.
    int altro = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(altro, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(BloccaFile(NOME_DATI), 0);
    close(altro);
    EXPECT_EQ(BloccaFile(NOME_DATI), 1);
    RilasciaBlocchi();
}
