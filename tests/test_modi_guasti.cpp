// The command-line modes that write, held to what the screens' writes are
// held to: --import (into an empty book, into one with records, with
// --truncate) and --export to a file (a new one, one replacing an old one),
// run in-process as Riga runs them once the password is given.
// - GuastiModi: the disk room fails the Nth call of each kind, every kind and
//   every N the mode reaches. Each failure must be told (exit status 1, a
//   line naming the file and the reason), the files left exactly as before
//   with nothing beside them, and the same mode run again must do its work.
// - CaduteModi: the mode's writes are logged and every state a power cut
//   could leave (caduta.h) is judged: the files exactly the old or the new
//   ones, a leftover only beside the old ones and dealt with by the next run.
//   Also after each injected failure, whose log must end in the old files.
//
// make test judges a bounded set; KARNELIO_CADUTE=tutte (make crash-check)
// judges every state where there are few enough, and many more elsewhere.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "archivio.h"
#include "caduta.h"
#include "impostazioni.h"
#include "modi/modi.h"
#include "scambio/scambio.h"
#include "settings/extra.h"
#include "store/disco.h"
#include "store/guasti.h"
#include "store/interno.h"

namespace {

namespace fs = std::filesystem;
using Cartella = caduta::File;   // name → bytes

const char *const TIPI[] = {"open", "read", "write", "fsync", "rename", "dirsync", "close", "fstat", "reopen", "truncate"};
static_assert(std::size(TIPI) == D_TIPI);

bool Tutte() {
    const char *e = getenv("KARNELIO_CADUTE");
    return e && std::string(e) == "tutte";
}

// A contact as an input file gives it.
struct Contatto {
    std::string cognome, nome, telefono;
};

// Person k: the surnames of even k go in the book, of odd k in the inputs,
// so that a merge takes turns between the two.
Contatto Persona(int k) {
    char c[24];
    snprintf(c, sizeof c, "Persona%06d", k);
    return {c, k % 3 ? "Anna" : "Luca", std::to_string(100000 + k)};
}

std::vector<Contatto> Persone(int da, int a, int passo) {
    std::vector<Contatto> v;
    for (int k = da; k < a; k += passo) v.push_back(Persona(k));
    return v;
}

// The contact in its stored form, as the data-entry screen would keep it
// typed (cut to the fields with taglia).
DATI Forma(const Contatto &c, int taglia) {
    std::string f[3], perche;
    EXPECT_LE(FormaNome(c.cognome, 20, taglia, f[0], perche), F_CAMBIATO) << c.cognome;
    EXPECT_LE(FormaNome(c.nome, 20, taglia, f[1], perche), F_CAMBIATO) << c.nome;
    EXPECT_LE(FormaTelefono(c.telefono, taglia, f[2], perche), F_CAMBIATO) << c.telefono;
    return Immagazzinato(f[0], f[1], f[2]);
}

std::string Byte(const std::vector<DATI> &v) {
    std::string s;
    unsigned char b[LUNGREC];
    for (const DATI &d : v) {
        FormattaBlocco(&d, b);
        s.append(reinterpret_cast<const char *>(b), LUNGREC);
    }
    return s;
}

std::vector<DATI> Forme(const std::vector<Contatto> &v, int taglia = 0) {
    std::vector<DATI> d;
    for (const Contatto &c : v) d.push_back(Forma(c, taglia));
    return d;
}

// What typing the contacts in turn into a book of these records leaves:
// each after the records of its key already there.
std::string Fusi(std::vector<DATI> libro, const std::vector<DATI> &nuovi) {
    libro.insert(libro.end(), nuovi.begin(), nuovi.end());
    std::stable_sort(libro.begin(), libro.end(), [](const DATI &a, const DATI &b) { return ConfrontaChiavi(&a, &b) < 0; });
    return Byte(libro);
}

std::string Csv(const std::vector<Contatto> &v) {
    std::string s = "Cognome,Nome,Telefono\r\n";
    for (const Contatto &c : v) s += c.cognome + "," + c.nome + "," + c.telefono + "\r\n";
    return s;
}

std::string Vcard(const std::vector<Contatto> &v) {
    std::string s;
    for (const Contatto &c : v)
        s += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + c.cognome + ";" + c.nome + ";;;\r\nTEL:" + c.telefono + "\r\nEND:VCARD\r\n";
    return s;
}

// What --export gives for a data file: each record as the writer makes it.
std::string Esportato(const std::string &dati, int vcard) {
    std::string s = vcard ? "" : INTESTAZIONE_CSV;
    char o[USCITA_RECORD];
    for (size_t i = 0; i + LUNGREC <= dati.size(); i += LUNGREC) {
        char *f = RecordInUscita(reinterpret_cast<const unsigned char *>(dati.data() + i), vcard, 1, o);
        s.append(o, static_cast<size_t>(f - o));
    }
    return s;
}

// One mode over one set of files.
struct Caso {
    std::string nome;
    Cartella prima;              // the directory before
    std::function<int()> modo;   // the mode as Riga calls it
    Cartella dopo;               // the directory once it has done its work
    std::vector<std::string> nomi;   // the files its messages may name
    int grande = 0;              // past the 1 MiB written at a time
};

OPZIONI_IMPORT Opzioni(const char *file, int taglia, size_t blocco, size_t pezzo) {
    OPZIONI_IMPORT o;
    o.file = file;
    o.taglia = taglia;
    o.blocco = blocco;
    o.pezzo = pezzo;
    return o;
}

// Cases of an import: the book's records (none: no data file at all), the input.
Caso Importazione(const std::string &nome, const std::vector<Contatto> *libro, const std::string &ingresso,
                  const std::vector<Contatto> &contatti, OPZIONI_IMPORT o, int grande = 0) {
    Caso c;
    c.nome = nome;
    c.grande = grande;
    c.prima[NOME_OPT] = FileOpzioni(1, PREDEFINITA);
    c.prima[o.file] = ingresso;
    std::vector<DATI> vecchi;
    if (libro) {
        vecchi = Forme(*libro);
        c.prima[NOME_DATI] = Byte(vecchi);
    }
    c.dopo = c.prima;
    c.dopo[NOME_DATI] = Fusi(vecchi, Forme(contatti, o.taglia));
    if (libro) c.dopo[NOME_DATI ".PRIMA"] = c.prima[NOME_DATI];   // the file it replaced, for going back
    c.modo = [o] { return Importa(o); };
    c.nomi = {NOME_DATI, o.file};
    return c;
}

Caso Esportazione(const std::string &nome, const std::vector<Contatto> &libro, const char *formato, const char *uscita,
                  const std::string *vecchia, int grande = 0) {
    Caso c;
    c.nome = nome;
    c.grande = grande;
    c.prima[NOME_OPT] = FileOpzioni(1, PREDEFINITA);
    c.prima[NOME_DATI] = Byte(Forme(libro));
    if (vecchia) c.prima[uscita] = *vecchia;
    c.dopo = c.prima;
    c.dopo[uscita] = Esportato(c.prima[NOME_DATI], strcmp(formato, "vcard") == 0);
    c.modo = [formato, uscita] { return Esporta(formato, uscita); };
    c.nomi = {NOME_DATI, uscita};
    return c;
}

// Small inputs with small reads, and inputs and books past the 1 MiB that
// the merge and the copy write at a time, so that the new file takes several
// writes, and inputs read in windows of a few bytes.
std::vector<Caso> Casi() {
    static const std::vector<Contatto> tre = {{"Rossi", "Mario", "0612"}, {"Bianchi", "Anna", "333 1234"},
                                              {"Verdi", "", ""}};
    static const std::vector<Contatto> settantuno = Persone(0, 142, 2), grande = Persone(0, 40000, 2);
    static const std::vector<Contatto> lunghi = {{"Abbracciavento Castellani", "Maria Giovanna Beatrice", "+39 333 123 4567 89"},
                                                 {"Persona000007", "Ugo", "7"}};
    static const std::string vecchia = "il vecchio file\n";
    const std::vector<Contatto> tra = Persone(1, 12, 2), molti = Persone(1, 40000, 2);
    return {
        Importazione("import into an empty book, 3 contacts read 16 bytes at a time", nullptr, Csv(tre), tre,
                     Opzioni("in.csv", 0, 16, 64)),
        Importazione("import into a book of 71 records, vCard in windows of 128 bytes", &settantuno, Vcard(tra), tra,
                     Opzioni("in.vcf", 0, 64, 128)),
        Importazione("import with --truncate into a book of 71 records", &settantuno, Csv(lunghi), lunghi,
                     Opzioni("in.csv", 1, 1 << 20, 2 << 20)),
        Importazione("import of 20000 contacts into a book of 20000 records", &grande, Csv(molti), molti,
                     Opzioni("in.csv", 0, 1 << 20, 2 << 20), 1),
        Importazione("import of 40000 contacts into an empty book", nullptr, Vcard(Persone(0, 40000, 1)),
                     Persone(0, 40000, 1), Opzioni("in.vcf", 0, 1 << 20, 1 << 20), 1),
        Esportazione("export to a new file, CSV", tre, "csv", "rubrica.csv", nullptr),
        Esportazione("export over an old file, vCard, 71 records", settantuno, "vcard", "rubrica.vcf", &vecchia),
        Esportazione("export over an old file, vCard, 20000 records", grande, "vcard", "rubrica.vcf", &vecchia, 1),
    };
}

// Where two directories' files differ, in a few words ("" when they do not).
std::string Differenza(const Cartella &ora, const Cartella &atteso) {
    for (const auto &[n, b] : atteso) {
        auto it = ora.find(n);
        if (it == ora.end()) return n + " is missing";
        if (it->second != b)
            return n + " holds " + std::to_string(it->second.size()) + " bytes, not the " + std::to_string(b.size()) +
                   " expected";
    }
    for (const auto &[n, b] : ora) {
        // An import's copy of the data file as it stands, kept for going back, is harmless.
        if (n == NOME_DATI ".PRIMA" && !atteso.count(n) && atteso.count(NOME_DATI) && atteso.at(NOME_DATI) == b) continue;
        if (!atteso.count(n)) return "a file " + n + " beside them (" + std::to_string(b.size()) + " bytes)";
    }
    return "";
}

// The regular files of the current directory.
Cartella Ora() {
    Cartella f;
    const caduta::Disco d = caduta::Fotografa();
    for (const auto &[n, i] : d.nomi) f[n] = d.dati.at(i);
    return f;
}

// A line of the messages that names one of the files and gives the reason.
bool Detto(const std::string &err, const std::vector<std::string> &nomi, int e) {
    const std::string perche = strerror(e);
    size_t da = 0;
    for (size_t a; da < err.size(); da = a + 1) {
        a = err.find('\n', da);
        if (a == std::string::npos) a = err.size();
        std::string riga = err.substr(da, a - da);
        if (riga.find(perche) == std::string::npos) continue;
        for (const std::string &n : nomi)
            if (riga.find(n + ":") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

class GuastiModi : public Archivio {
protected:
    fs::path giudizio_;   // where a power cut's state is laid down and run again

    void SetUp() override {
        Archivio::SetUp();
        char modello[] = "/tmp/karnelio-caduta-modi-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        giudizio_ = modello;
    }
    void TearDown() override {
        DiscoGuasto(nullptr);
        DiscoRegistra(nullptr);
        RilasciaBlocchi();
        fs::current_path(cartella_);
        std::error_code ec;
        fs::remove_all(giudizio_, ec);
        Archivio::TearDown();
    }

    struct Esito {
        int stato;
        std::string err;
    };

    // The mode run as Riga runs it once the password is given, in the
    // current directory: the lock taken, the ceiling and the scramble table
    // set; the switch and the recorder in place for the mode's own calls.
    static Esito Esegui(const Caso &c, GuastoDisco *g = nullptr, RegistroDisco *r = nullptr) {
        AzzeraGlobali();
        EXPECT_EQ(PrendiCartella(), 1);
        ImpostaLimite();
        ImpostaCodici();
        testing::internal::CaptureStderr();
        DiscoRegistra(r);
        DiscoGuasto(g);
        int stato = c.modo();
        DiscoGuasto(nullptr);
        DiscoRegistra(nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        RilasciaBlocchi();
        return {stato, err};
    }

    // The directory holding these files alone; it becomes current. The data
    // file is private, as a user may keep it: the file that replaces it must be too.
    static void Deponi(const fs::path &dove, const Cartella &f) {
        fs::current_path(dove);
        for (const auto &e : fs::directory_iterator(dove)) fs::remove_all(e.path());
        for (const auto &[n, b] : f) Scrivi(n, b);
        if (f.count(NOME_DATI)) chmod(NOME_DATI, 0600);
    }
    // The data file still private (not asked where the mode made the first one).
    static bool Privato(const Caso &c) {
        struct stat st;
        return !c.prima.count(NOME_DATI) || (stat(NOME_DATI, &st) == 0 && (st.st_mode & 07777) == 0600);
    }
};

TEST_F(GuastiModi, EveryCallOfEveryModeFailsInTurn) {
    for (const Caso &c : Casi()) {
        SCOPED_TRACE(c.nome);
        Deponi(cartella_, c.prima);
        GuastoDisco conta;
        Esito e = Esegui(c, &conta);
        ASSERT_EQ(e.stato, 0) << e.err;
        ASSERT_EQ(Differenza(Ora(), c.dopo), "");
        ASSERT_TRUE(Privato(c));
        ASSERT_GT(conta.conta[D_WRITE], 0);
        long casi = 0;
        for (int tipo = 0; tipo < D_TIPI; ++tipo) {
            for (long n = 1; n <= conta.conta[tipo]; ++n, ++casi) {
                SCOPED_TRACE(std::string(TIPI[tipo]) + " #" + std::to_string(n));
                Deponi(cartella_, c.prima);
                GuastoDisco g;
                g.tipo = tipo, g.ennesima = n, g.err = tipo == D_WRITE ? ENOSPC : EIO;
                e = Esegui(c, &g);
                EXPECT_TRUE(g.scattato);
                const Cartella ora = Ora();
                if (e.stato == 0) {
                    // Only what cannot undo the work may pass unsaid: a close
                    // of a file only read, a directory sync after the rename.
                    EXPECT_TRUE(tipo == D_CLOSE || tipo == D_DIRSYNC) << "the failure is not told:\n" << e.err;
                    EXPECT_EQ(Differenza(ora, c.dopo), "");
                    EXPECT_TRUE(Privato(c));
                    continue;
                }
                EXPECT_EQ(e.stato, 1);
                EXPECT_TRUE(Detto(e.err, c.nomi, g.err)) << "no line names the file and says " << strerror(g.err) << ":\n"
                                                         << e.err;
                EXPECT_EQ(Differenza(ora, c.prima), "");
                // The mode goes on: run again, it does its work.
                e = Esegui(c);
                EXPECT_EQ(e.stato, 0) << e.err;
                EXPECT_EQ(Differenza(Ora(), c.dopo), "");
            }
        }
        RecordProperty(c.nome, static_cast<int>(casi));
        std::cout << "[ guasti  ] " << c.nome << ": " << casi << " calls failed in turn\n";
    }
}

namespace {

struct Conto {
    size_t punti = 0, stati = 0, vulnerabili = 0;
    std::vector<std::string> perche;
};

}  // namespace

class CaduteModi : public GuastiModi {
protected:
    // Every state at every point of the mode's log judged: the files the old
    // or the new ones (after the last call only those the run left), a
    // leftover only beside the old ones, and then the mode run again on
    // that state must do its work and leave nothing beside the files. The
    // states of a point with leftovers differ in the leftovers' bytes alone,
    // which the next run removes unread: the first few are run again.
    Conto Rigioca(const Caso &c, const caduta::Disco &disco, const std::vector<VoceDisco> &voci, const Cartella &finale) {
        Conto k;
        k.punti = voci.size();
        const caduta::Generatore g(disco, voci);
        std::mt19937_64 caso(19);
        const uint64_t limite = Tutte() ? 4096 : 256;
        const size_t casuali = Tutte() ? 3000 : 64;
        for (size_t p = 0; p < g.Punti(); ++p) {
            int rigiocati = 0;
            g.Visita(p, limite, casuali, caso, [&](const Cartella &f) {
                ++k.stati;
                std::string perche = Giudica(c, f, p + 1 == g.Punti(), finale, rigiocati);
                if (perche.empty()) return;
                ++k.vulnerabili;
                if (k.perche.size() < 3) k.perche.push_back("after call " + std::to_string(p) + ": " + perche);
            });
        }
        fs::current_path(cartella_);
        return k;
    }

    std::string Giudica(const Caso &c, const Cartella &f, bool ultimo, const Cartella &finale, int &rigiocati) {
        Cartella noti, avanzi;
        for (const auto &[n, b] : f) (c.prima.count(n) || c.dopo.count(n) ? noti : avanzi)[n] = b;
        const std::string vecchi = Differenza(noti, c.prima), nuovi = Differenza(noti, c.dopo);
        if (ultimo && Differenza(noti, finale) != "") return "not what the run left: " + Differenza(noti, finale);
        if (vecchi != "" && nuovi != "") return "neither the old nor the new files: " + vecchi + "; " + nuovi;
        if (avanzi.empty()) return "";
        if (vecchi != "") return "a leftover " + avanzi.begin()->first + " beside the new files";
        if (++rigiocati > 4) return "";
        Deponi(giudizio_, f);
        Esito e = Esegui(c);
        const std::string dopo = Differenza(Ora(), c.dopo);
        fs::current_path(cartella_);
        if (e.stato != 0 || dopo != "")
            return "with " + avanzi.begin()->first + " left over the next run goes wrong: " + dopo + "\n" + e.err;
        return "";
    }

    // One run of the mode logged (with a fault planted, if any) and judged.
    Conto Verifica(const Caso &c, GuastoDisco *g, Esito &e) {
        Deponi(cartella_, c.prima);
        const caduta::Disco disco = caduta::Fotografa();
        RegistroDisco r;
        e = Esegui(c, g, &r);
        const Cartella finale = Ora();
        EXPECT_TRUE(Differenza(finale, c.prima) == "" || Differenza(finale, c.dopo) == "") << Differenza(finale, c.dopo);
        return Rigioca(c, disco, r.voci, finale);
    }
};

TEST_F(CaduteModi, NoModeLeavesAVulnerableState) {
    for (const Caso &c : Casi()) {
        SCOPED_TRACE(c.nome);
        Esito e;
        Conto k = Verifica(c, nullptr, e);
        ASSERT_EQ(e.stato, 0) << e.err;
        std::cout << "[ caduta  ] " << c.nome << ": " << k.punti << " points logged, " << k.stati << " states judged, "
                  << k.vulnerabili << " vulnerable\n";
        EXPECT_GT(k.punti, 2u);
        EXPECT_EQ(k.vulnerabili, 0u) << testing::PrintToString(k.perche);
    }
}

// Every call of every mode made to fail in turn, and the writes that reached
// the disk before the failure replayed: a power cut after a failed mode
// leaves the old files. A directory sync that fails after the rename is left
// out: the rename stands and is reported as made, and only the file system
// knows whether it is durable. The small cases: each large one would take
// minutes, and its failure paths are those of a small one.
TEST_F(CaduteModi, AfterEveryInjectedFaultTheOldFilesStand) {
    for (const Caso &c : Casi()) {
        if (c.grande) continue;
        SCOPED_TRACE(c.nome);
        Deponi(cartella_, c.prima);
        GuastoDisco conta;
        ASSERT_EQ(Esegui(c, &conta).stato, 0);
        Conto tutti;
        for (int tipo = 0; tipo < D_TIPI; ++tipo) {
            if (tipo == D_DIRSYNC) continue;
            for (long n = 1; n <= conta.conta[tipo]; ++n) {
                const std::string nome = std::string(TIPI[tipo]) + " #" + std::to_string(n);
                GuastoDisco g;
                g.tipo = tipo, g.ennesima = n, g.err = tipo == D_WRITE ? ENOSPC : EIO;
                Esito e;
                Conto k = Verifica(c, &g, e);
                EXPECT_TRUE(g.scattato) << nome;
                tutti.punti += k.punti, tutti.stati += k.stati, tutti.vulnerabili += k.vulnerabili;
                EXPECT_EQ(k.vulnerabili, 0u) << nome << "\n" << testing::PrintToString(k.perche);
            }
        }
        std::cout << "[ caduta  ] " << c.nome << ", every injected fault: " << tutti.punti << " points logged, "
                  << tutti.stati << " states judged, " << tutti.vulnerabili << " vulnerable\n";
    }
}
