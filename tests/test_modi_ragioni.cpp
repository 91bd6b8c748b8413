// A mode that cannot make its temporary file says why, each reason brought
// about for real: no inodes left, a directory the user may not write, a file
// system mounted read-only, the temporary name taken by a directory or by a
// file of another user.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "archivio.h"
#include "impostazioni.h"
#include "store/disco.h"
#include "tmux.h"

namespace {

const std::string PROGRAMMA = KARNELIO_BIN;
const int NESSUNO = 65534;   // nobody: root passes every permission check

enum Luogo { L_INODI, L_PERMESSI, L_SOLA_LETTURA, L_NOME_CARTELLA, L_NOME_ALTRUI };

// A small tmpfs at a directory while it lives.
class Tmpfs {
public:
    Tmpfs(const std::string &dove, const std::string &opzioni) : dove_(dove) {
        montato_ = mount("tmpfs", dove.c_str(), "tmpfs", 0, opzioni.c_str()) == 0;
    }
    ~Tmpfs() {
        if (montato_) umount2(dove_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;
    bool Montato() const { return montato_; }
    bool SolaLettura() const {
        return mount(nullptr, dove_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string dove_;
    bool montato_ = false;
};

class Ragioni : public Archivio {};

}  // namespace

TEST_F(Ragioni, EveryFailureToMakeTheTemporaryFileGivesItsOwnReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: tmpfs mounts and a run as another user";
    {
        std::filesystem::create_directory("sonda");
        Tmpfs sonda((cartella_ / "sonda").string(), "size=64k");
        if (!sonda.Montato()) GTEST_SKIP() << "no tmpfs can be mounted here: " << strerror(errno);
    }
    struct Caso {
        Luogo luogo;
        const char *modo;
        const char *temporaneo;   // the name the mode writes first, for the cases that take it
        int err;
    } casi[] = {
        {L_INODI, "--import=../nuovi.vcf", nullptr, ENOSPC},
        {L_INODI, "--repair", nullptr, ENOSPC},
        {L_INODI, "--export=csv --output=rubrica.csv", nullptr, ENOSPC},
        {L_PERMESSI, "--import=../nuovi.vcf", nullptr, EACCES},
        {L_PERMESSI, "--repair", nullptr, EACCES},
        {L_PERMESSI, "--export=vcard --output=rubrica.vcf", nullptr, EACCES},
        {L_SOLA_LETTURA, "--import=../nuovi.vcf", nullptr, EROFS},
        {L_SOLA_LETTURA, "--repair", nullptr, EROFS},
        {L_SOLA_LETTURA, "--export=csv --output=rubrica.csv", nullptr, EROFS},
        {L_NOME_CARTELLA, "--import=../nuovi.vcf", NOME_TMP, EISDIR},
        {L_NOME_CARTELLA, "--repair", NOME_TMP, EISDIR},
        {L_NOME_CARTELLA, "--export=csv --output=rubrica.csv", "rubrica.csv.NEW", EISDIR},
        {L_NOME_ALTRUI, "--import=../nuovi.vcf", NOME_TMP, EPERM},
        {L_NOME_ALTRUI, "--repair", NOME_TMP, EPERM},
        {L_NOME_ALTRUI, "--export=csv --output=rubrica.csv", "rubrica.csv.NEW", EPERM},
    };
    // The run as nobody reaches its input, its password and the program: a
    // copy of it here, for the build directory may lie where nobody may not go.
    std::filesystem::permissions(cartella_, std::filesystem::perms(0755));
    const std::string programma = (cartella_ / "karnelio").string();
    std::filesystem::copy_file(PROGRAMMA, programma);
    std::filesystem::permissions(programma, std::filesystem::perms(0755));
    Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
    Scrivi("nuovi.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Luca;;;\r\nTEL:0612\r\nEND:VCARD\r\n");
    const std::string qui = (cartella_ / "qui").string();
    for (const auto &c : casi) {
        std::string traccia = std::string(c.modo) + " -> " + strerror(c.err);
        SCOPED_TRACE(traccia);
        ASSERT_TRUE(std::filesystem::create_directory(qui));
        std::unique_ptr<Tmpfs> fs;
        if (c.luogo == L_INODI || c.luogo == L_SOLA_LETTURA) {
            fs = std::make_unique<Tmpfs>(qui, "size=2m,nr_inodes=64,mode=0755");
            ASSERT_TRUE(fs->Montato()) << strerror(errno);
        }
        // A book to add to or export, with a torn tail for the repair to set aside.
        std::string libro = File({{"BIANCHI", "ANNA", "0612"}, {"ROSSI", "MARIO", "333"}});
        if (std::string(c.modo) == "--repair") libro += "coda";
        Scrivi(qui + "/" + NOME_DATI, libro);
        if (c.temporaneo) {
            std::string t = qui + "/" + c.temporaneo;
            if (c.luogo == L_NOME_CARTELLA) ASSERT_TRUE(std::filesystem::create_directory(t));
            else Scrivi(t, "di un altro");
        }
        if (c.luogo == L_INODI) {
            // Every inode taken: the name alone of a new file no longer fits.
            for (int i = 0;; ++i) {
                std::ofstream f(qui + "/pieno" + std::to_string(i));
                if (!f) break;
                ASSERT_LT(i, 1000);
            }
        }
        if (c.luogo == L_SOLA_LETTURA) {
            ASSERT_TRUE(fs->SolaLettura()) << strerror(errno);
        }
        if (c.luogo == L_PERMESSI) std::filesystem::permissions(qui, std::filesystem::perms(0555));
        if (c.luogo == L_NOME_ALTRUI) {
            std::filesystem::permissions(qui, std::filesystem::perms(01777));
            // A data file nobody may not write is a book to read only, refused before any temporary file.
            std::filesystem::permissions(qui + "/" + NOME_DATI, std::filesystem::perms(0666));
        }
        int uid = c.luogo == L_PERMESSI || c.luogo == L_NOME_ALTRUI ? NESSUNO : -1;

        tmux::Esito e = tmux::Esegui({"sh", "-c", tmux::Quota(programma) + " " + c.modo + " --password-fd=3 3<../parola"},
                                     qui, uid);
        EXPECT_EQ(e.stato, 1) << e.err;
        // A book that may not be written is refused at the start, in Italian.
        EXPECT_TRUE(e.err.find(strerror(c.err)) != std::string::npos || e.err.find(DiscoErrore(c.err)) != std::string::npos)
            << e.err;
        EXPECT_TRUE(e.err.find(strerror(ENOENT)) == std::string::npos) << e.err;
        EXPECT_EQ(Leggi(qui + "/" + NOME_DATI), libro);

        fs.reset();
        std::filesystem::remove_all(qui);
    }
}
