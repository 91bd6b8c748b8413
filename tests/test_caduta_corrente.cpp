// Proof against a power cut. Each writing operation runs once as the screens
// run it, with the disk room logging every call that changes the disk; from
// that log and the files before it come the states a power cut at each point
// could leave (caduta.h). Every state is then read by the program's real
// start-up in a directory of its own and judged: the data file exactly the
// old or the new one, the options file old or new, the backup old, new or
// (where there was none) absent; after the last call only the new files
// will do. A leftover temporary file passes only when the next start and
// the same change made again deal with it.
//
// make test judges a bounded set; KARNELIO_CADUTE=tutte (make crash-check)
// judges the full set, a large archive included.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>

#include "caduta.h"
#include "operazioni.h"
#include "store/guasti.h"

namespace {

namespace fs = std::filesystem;

struct Misura {
    uint64_t limite;   // every state enumerated up to this many ways per point
    size_t casuali;    // beyond it, the extremes and this many random states
};

bool Tutte() {
    const char *e = getenv("KARNELIO_CADUTE");
    return e && std::string(e) == "tutte";
}
Misura Quante() { return Tutte() ? Misura{4096, 3000} : Misura{256, 64}; }

struct Conto {
    std::string nome;
    size_t punti = 0, stati = 0, vulnerabili = 0;
    std::vector<std::string> perche;   // the first few reasons
};

void Nota(const Conto &c) {
    std::cout << "[ caduta  ] " << c.nome << ": " << c.punti << " points logged, " << c.stati << " states judged, "
              << c.vulnerabili << " vulnerable\n";
}

const std::set<std::string> TEMPORANEI = {NOME_TMP, NOME_OPT ".NEW", NOME_BAK ".NEW"};

}  // namespace

class CaduteCorrente : public OperazioniDisco {
protected:
    fs::path giudizio_;   // where each state is laid down and started

    void SetUp() override {
        OperazioniDisco::SetUp();
        char modello[] = "/tmp/karnelio-caduta-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        giudizio_ = modello;
    }
    void TearDown() override {
        fs::current_path(cartella_);
        std::error_code ec;
        fs::remove_all(giudizio_, ec);
        OperazioniDisco::TearDown();
    }

    // Each case starts in an empty directory.
    void Svuota() {
        AzzeraGlobali();
        fs::current_path(cartella_);
        for (const auto &e : fs::directory_iterator(cartella_)) fs::remove_all(e.path());
    }

    // The state laid down alone in the judging directory, which becomes current.
    void Deponi(const caduta::File &f) {
        fs::current_path(cartella_);
        for (const auto &e : fs::directory_iterator(giudizio_)) fs::remove_all(e.path());
        fs::current_path(giudizio_);
        for (const auto &[nome, byte] : f) Scrivi(nome, byte);
    }

    // The next start on the state laid down; "" when it came up.
    static std::string Avvia() {
        AzzeraGlobali();
        MenuAzzera();
        SeamAttiva();
        testing::internal::CaptureStderr();
        std::string perche;
        try {
            Inizializza();
        } catch (const SeamUscita &u) {
            perche = "the start was refused (" + std::to_string(u.status) + ")";
        }
        std::string errore = testing::internal::GetCapturedStderr();
        return perche.empty() ? "" : perche + ": " + errore;
    }

    // Every state at every point of the log, laid down alone and judged;
    // giudice answers "" for a sound state, or why it is not.
    Conto Rigioca(const std::string &nome, const caduta::Disco &disco, const std::vector<VoceDisco> &voci,
                  const std::function<std::string(const caduta::File &, bool ultimo)> &giudice) {
        Conto c;
        c.nome = nome;
        c.punti = voci.size();
        const caduta::Generatore g(disco, voci);
        std::mt19937_64 caso(14);
        const Misura m = Quante();
        for (size_t k = 0; k < g.Punti(); ++k) {
            for (const caduta::File &f : g.Stati(k, m.limite, m.casuali, caso)) {
                ++c.stati;
                Deponi(f);
                std::string perche = Avvia();
                if (perche.empty()) perche = giudice(f, k + 1 == g.Punti());
                if (perche.empty()) continue;
                ++c.vulnerabili;
                if (c.perche.size() < 3) c.perche.push_back("after call " + std::to_string(k) + ": " + perche);
            }
        }
        fs::current_path(cartella_);
        AzzeraGlobali();
        return c;
    }

    static std::vector<std::string> Avanzi() {
        std::vector<std::string> v;
        for (const std::string &n : Cartella())
            if (n != NOME_DATI && n != NOME_OPT && n != NOME_BAK && n != NOME_SCARTI) v.push_back(n);
        return v;
    }

    // What an operation may leave: the files before and after it, the files
    // its run left (after a failed one, the old ones), and the names there.
    struct Attesa {
        Stato prima, nuovo, finale;
        bool bak_prima = true;
        std::vector<std::string> nomi_finale, nomi_nuovo;
    };

    static void Aggiungi(std::vector<std::string> &nomi, const char *nome) {
        nomi.push_back(nome);
        std::sort(nomi.begin(), nomi.end());
    }

    // One operation judged at every point of its log. piantato: a fault
    // planted in the disk room while the operation runs; riesce: the
    // operation still makes its change.
    Conto Verifica(const std::string &nome, const Operazione &op, const std::vector<Rec> &archivio,
                   const char *bak = "vecchio backup", GuastoDisco *piantato = nullptr, bool riesce = true) {
        Svuota();
        Attesa a;
        // A switch of 5 reads as on and is written back as it is: an options
        // file that a power cut lost, rewritten with the defaults, shows.
        a.prima = Prepara(archivio, bak, 5);
        a.nuovo = op.dopo(a.prima);
        a.bak_prima = bak != nullptr;
        a.nomi_nuovo = {NOME_DATI, NOME_OPT};
        if (!a.nuovo.bak.empty()) Aggiungi(a.nomi_nuovo, NOME_BAK);
        if (op.posto) op.posto();
        const caduta::Disco disco = caduta::Fotografa();
        RegistroDisco registro;
        DiscoRegistra(&registro);
        DiscoGuasto(piantato);
        Esegui(op);
        DiscoGuasto(nullptr);
        DiscoRegistra(nullptr);
        a.finale = Ora();
        a.nomi_finale = Cartella();
        if (riesce) {
            EXPECT_EQ(a.finale, a.nuovo) << nome;
        }
        EXPECT_TRUE(a.finale == a.prima || a.finale == a.nuovo) << nome;
        AzzeraGlobali();
        return Rigioca(nome, disco, registro.voci,
                       [&](const caduta::File &f, bool ultimo) { return Giudica(f, op, a, ultimo); });
    }

    std::string Giudica(const caduta::File &f, const Operazione &op, Attesa a, bool ultimo) {
        const Stato ora = Ora();
        const auto dat = f.find(NOME_DATI);
        if (Esiste(NOME_SCARTI)) {
            // Only a torn tail may go, and every byte of it is kept.
            if (dat == f.end() || dat->second != ora.dat + Leggi(NOME_SCARTI)) return "bytes lost by the repair";
            Aggiungi(a.nomi_finale, NOME_SCARTI);
            Aggiungi(a.nomi_nuovo, NOME_SCARTI);
        }
        const std::vector<std::string> avanzi = Avanzi();
        for (const std::string &n : avanzi)
            if (!TEMPORANEI.count(n)) return "an unknown file " + n;
        if (ultimo) {
            if (!(ora == a.finale)) return "what the operation left is not all there: " + ::testing::PrintToString(ora);
            if (avanzi.empty() && Cartella() != a.nomi_finale) return "the files are not those the operation left";
        }
        if (ora.dat != a.prima.dat && ora.dat != a.nuovo.dat)
            return "the data file is neither old nor new (" + std::to_string(ora.dat.size()) + " bytes)";
        if (ora.opt != a.prima.opt && ora.opt != a.nuovo.opt) return "the options file is neither old nor new";
        if (ora.password != (ora.opt == a.prima.opt ? a.prima.password : a.nuovo.password)) return "another password";
        if (Esiste(NOME_BAK) ? ora.bak != a.nuovo.bak && !(a.bak_prima && ora.bak == a.prima.bak) : a.bak_prima)
            return "the backup is neither old nor new";
        if (avanzi.empty()) return "";
        // A leftover beside the old files: the same change made again.
        if (!(ora == a.prima)) return "a leftover " + avanzi[0] + " beside a changed file";
        if (op.posto) op.posto();
        Esegui(op);
        if (!(Ora() == a.nuovo)) return "with " + avanzi[0] + " left over the change goes wrong";
        if (Cartella() != a.nomi_nuovo) return avanzi[0] + " is still there after the next change";
        return "";
    }

    // The repair at start judged at every point of its log: a data file of
    // these records and a torn tail, discards already there or not.
    Conto VerificaRiparazione(const std::string &nome, int record, size_t coda, const std::string &scarti) {
        Svuota();
        ImpostaCodici();
        Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
        const std::string intero = Disco(Numerati(record));
        const std::string tronco = Disco(Rec{"ULTIMO", "NOME", "123"}).substr(0, coda);
        Scrivi(NOME_DATI, intero + tronco);
        if (!scarti.empty()) Scrivi(NOME_SCARTI, scarti);
        const caduta::Disco disco = caduta::Fotografa();
        RegistroDisco registro;
        DiscoRegistra(&registro);
        AzzeraGlobali();
        Inizializza();
        DiscoRegistra(nullptr);
        AzzeraGlobali();
        EXPECT_EQ(Leggi(NOME_SCARTI), scarti + tronco);

        return Rigioca(nome, disco, registro.voci, [&](const caduta::File &, bool ultimo) -> std::string {
            const std::string s = Leggi(NOME_SCARTI);
            // The discards: what they held, perhaps a first copy of the tail
            // (whole or cut) from a repair the power cut stopped, and the tail.
            const size_t doppio = s.size() - std::min(s.size(), scarti.size() + tronco.size());
            bool buone = s.size() >= scarti.size() + tronco.size() && s.compare(0, scarti.size(), scarti) == 0 &&
                         s.compare(s.size() - tronco.size(), tronco.size(), tronco) == 0 &&
                         tronco.compare(0, doppio, s, scarti.size(), doppio) == 0;
            if (Leggi(NOME_DATI) != intero) return "the data file is not cut back";
            if (!buone) return "the discards lost bytes (" + std::to_string(s.size()) + ")";
            if (ultimo && s != scarti + tronco) return "the discards are not final";
            if (!Avanzi().empty()) return "an unknown file " + Avanzi()[0];
            return "";
        });
    }

    // The first start in an empty directory, then a first record stored: the
    // records stored must outlive a power cut once the store is done.
    Conto VerificaPrimoAvvio() {
        Svuota();
        const Operazione primo = {"first record", Inserimento, Tasti("zzz\r\r\rS" ESCAPE ESCAPE "S"), "", "", nullptr};
        const caduta::Disco disco = caduta::Fotografa();
        RegistroDisco registro;
        DiscoRegistra(&registro);
        AzzeraGlobali();
        Inizializza();
        Esegui(primo);
        DiscoRegistra(nullptr);
        AzzeraGlobali();
        ImpostaCodici();
        const std::string opt = FileOpzioni(1, PREDEFINITA), dat = Disco(Rec{"ZZZ", "", ""});
        EXPECT_EQ(Leggi(NOME_DATI), dat);
        EXPECT_EQ(Leggi(NOME_OPT), opt);
        return Rigioca("first start and first record", disco, registro.voci,
                       [&](const caduta::File &, bool ultimo) -> std::string {
                           const std::string d = Leggi(NOME_DATI);
                           if (Leggi(NOME_OPT) != opt) return "the options file is not the first one";
                           if (d != dat && (ultimo || d != "")) return "the data file holds " + std::to_string(d.size()) + " bytes";
                           if (Cartella() != std::vector<std::string>{NOME_DATI, NOME_OPT}) return "files beside them";
                           return "";
                       });
    }

    // Archives whose appends and rebuilds cross a page boundary; the full
    // check adds one past the copy's 1 MiB blocks.
    static std::vector<int> Archivi() {
        std::vector<int> v = {71};
        if (Tutte()) v.push_back(20000);
        return v;
    }
};

TEST_F(CaduteCorrente, NoOperationLeavesAVulnerableState) {
    for (int n : Archivi()) {
        const std::vector<Rec> archivio = Numerati(n);
        const std::vector<Operazione> operazioni = Operazioni(archivio);
        for (const Operazione &op : operazioni) {
            Conto c = Verifica(std::string(op.nome) + ", " + std::to_string(n) + " records", op, archivio);
            Nota(c);
            EXPECT_GT(c.punti, 0u) << c.nome;
            EXPECT_EQ(c.vulnerabili, 0u) << c.nome << "\n" << ::testing::PrintToString(c.perche);
        }
        // The first backup, where there was none.
        Conto c = Verifica("first backup, " + std::to_string(n) + " records", operazioni.back(), archivio, nullptr);
        Nota(c);
        EXPECT_EQ(c.vulnerabili, 0u) << c.nome << "\n" << ::testing::PrintToString(c.perche);
    }
    struct {
        const char *nome;
        int record;
        size_t coda;
        std::string scarti;
    } riparazioni[] = {
        {"repair at start, 28-byte tail", 3, 28, ""},
        {"repair at start, tail across a page of the discards", 3, 56, std::string(4070, 'x')},
        {"repair at start, 49-byte tail after 71 records", 71, 49, "earlier"},
    };
    std::vector<Conto> conti;
    for (const auto &r : riparazioni) conti.push_back(VerificaRiparazione(r.nome, r.record, r.coda, r.scarti));
    conti.push_back(VerificaPrimoAvvio());
    for (const Conto &c : conti) {
        Nota(c);
        EXPECT_GT(c.punti, 0u) << c.nome;
        EXPECT_EQ(c.vulnerabili, 0u) << c.nome << "\n" << ::testing::PrintToString(c.perche);
    }
}

// The check can fail: an append whose fsync does nothing, and the replace
// step of old that removed the file before renaming the new one over it.
TEST_F(CaduteCorrente, PlantedFaultsAreCaught) {
    const std::vector<Rec> archivio = Numerati(71);
    const std::vector<Operazione> operazioni = Operazioni(archivio);
    {
        GuastoDisco g;
        g.tipo = D_FSYNC, g.ennesima = 1, g.finto = 1;
        Conto c = Verifica("insert that appends, without its fsync", operazioni[0], archivio, "vecchio backup", &g);
        Nota(c);
        EXPECT_TRUE(g.scattato);
        EXPECT_GT(c.vulnerabili, 0u);
        for (const std::string &p : c.perche) std::cout << "             " << p << "\n";
    }
    for (const Operazione &op : operazioni) {
        if (op.nome == operazioni[0].nome) continue;   // an append replaces nothing
        GuastoDisco g;
        g.cancella_prima = 1;
        Conto c = Verifica(std::string(op.nome) + ", delete then rename", op, archivio, "vecchio backup", &g);
        Nota(c);
        EXPECT_GT(c.vulnerabili, 0u) << c.nome;
        for (const std::string &p : c.perche) std::cout << "             " << p << "\n";
    }
}

// Every call of every operation made to fail in turn (as the fault tests do),
// and the writes that reached the disk before the failure replayed: a power
// cut after a failed change leaves the old files, after one that stood (a
// failing close or read after the rename) the new ones. A directory sync
// that fails after the rename is left out: the rename stands and is reported
// as made, and only the file system knows whether it is durable.
TEST_F(CaduteCorrente, AfterEveryInjectedFaultTheOutcomeIsDurable) {
    const std::vector<Rec> archivio = Numerati(71);
    for (const Operazione &op : Operazioni(archivio)) {
        GuastoDisco conta;
        Verifica(std::string(op.nome) + ", counted", op, archivio, "vecchio backup", &conta);
        Conto tutti;
        tutti.nome = std::string(op.nome) + ", every injected fault";
        for (int tipo = 0; tipo < D_TIPI; ++tipo) {
            if (tipo == D_DIRSYNC) continue;
            for (long n = 1; n <= conta.conta[tipo]; ++n) {
                GuastoDisco g;
                g.tipo = tipo, g.ennesima = n, g.err = tipo == D_WRITE ? ENOSPC : EIO;
                const std::string nome = std::string(op.nome) + ", " + NOMI_TIPI[tipo] + " #" + std::to_string(n);
                Conto c = Verifica(nome, op, archivio, "vecchio backup", &g, false);
                EXPECT_TRUE(g.scattato) << nome;
                tutti.punti += c.punti, tutti.stati += c.stati, tutti.vulnerabili += c.vulnerabili;
                EXPECT_EQ(c.vulnerabili, 0u) << nome << "\n" << ::testing::PrintToString(c.perche);
            }
        }
        Nota(tutti);
    }
}
