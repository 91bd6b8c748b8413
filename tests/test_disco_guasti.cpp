// Every failure path of every writing operation, run on purpose: the disk
// room makes the Nth call of one kind fail, for every kind and every N the
// operation reaches. Each time the files must be exactly as before (or wholly
// new, when the failing call came after the rename), nothing may be left
// beside them, the screen must say what the files say, and the program must
// go on working.
#include <filesystem>

#include "impostazioni.h"
#include "schermi.h"
#include "settings/extra.h"
#include "store/disco.h"

namespace {

#define ESCAPE "\x1b"

const char *const NOMI_TIPI[] = {"open",  "read",  "write", "fsync",  "rename",
                                 "dirsync", "close", "fstat", "reopen", "truncate"};
static_assert(std::size(NOMI_TIPI) == D_TIPI);

const std::string NUOVA = "segreto";

struct Stato {
    std::string dat, opt, bak;
    std::string password;
    bool operator==(const Stato &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Stato &s) {
    return o << "{dat " << s.dat.size() << " bytes, opt " << s.opt.size() << " bytes, bak " << s.bak.size()
             << " bytes, password " << s.password.size() << " chars}";
}

struct Operazione {
    const char *nome;
    void (*schermo)();
    std::vector<int> tasti; // the same keys lead through success and failure
    std::string fallito;    // shown only when the change did not reach the file
    std::string riuscito;   // shown only when it did ("" when the screen shows nothing of its own)
    Stato (*dopo)(Stato);   // the files once the change is made
    void (*posto)() = nullptr;  // sets the screen's place in the list, unhindered
};

// Keys as typed: each byte of a text, then the given key values.
std::vector<int> Tasti(const std::string &testo, std::initializer_list<int> poi = {}) {
    std::vector<int> v(testo.begin(), testo.end());
    v.insert(v.end(), poi);
    return v;
}
std::vector<int> Tasti(std::initializer_list<int> prima, const std::string &testo) {
    std::vector<int> v(prima);
    v.insert(v.end(), testo.begin(), testo.end());
    return v;
}

}  // namespace

class GuastiDisco : public Schermi {
protected:
    const std::vector<Rec> tre_ = Numerati(3);

    void TearDown() override {
        DiscoGuasto(nullptr);
        Schermi::TearDown();
    }

    // The address book before each case: three records, the options with the
    // backup on and the default password, an old backup.
    Stato Prepara() {
        ImpostaCodici();
        Archivio(tre_);
        Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
        Scrivi(NOME_BAK, "vecchio backup");
        ImpostaPassword(PREDEFINITA);
        BACKUP = 1;
        return Ora();
    }

    static Stato Ora() { return {Leggi(NOME_DATI), Leggi(NOME_OPT), Leggi(NOME_BAK), PASSWORD}; }

    static std::vector<std::string> Cartella() {
        std::vector<std::string> v;
        for (auto &e : std::filesystem::directory_iterator(".")) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }

    // Runs the operation's screen on its keys, every wait recorded.
    static void Esegui(const Operazione &op) {
        SeamAttiva();
        SeamPremuti(true);
        SeamSpazioLibero(1ull << 40);
        SeamRegistra(true);
        for (int t : op.tasti) SeamTasto(t);
        try {
            op.schermo();
        } catch (const SeamTastiFiniti &) {
            ADD_FAILURE() << "the keys ran out on this screen:\n" << SchermoTesto();
        }
    }
    // True when some screen recorded by the last run showed testo.
    static bool Mostrato(const std::string &testo) { return !testo.empty() && MostravaMai(testo); }

    // FD is open on the data file as it now stands, at its start.
    static void FlussoSano() {
        ASSERT_NE(FD, nullptr);
        EXPECT_EQ(ftell(FD), 0);
        EXPECT_FALSE(ferror(FD));
        std::string letto;
        for (int c; (c = getc(FD)) != EOF;) letto += static_cast<char>(c);
        EXPECT_EQ(letto, Leggi(NOME_DATI));
        rewind(FD);
    }
};

TEST_F(GuastiDisco, EveryCallOfEveryWriteFailsInTurn) {
    const std::vector<Rec> tre = tre_;
    static std::vector<Rec> dopo_ultimo, dopo_primo, dopo_cancella;
    dopo_ultimo = tre, dopo_ultimo.push_back({"ZZZ", "", ""});
    dopo_primo = tre, dopo_primo.insert(dopo_primo.begin(), Rec{"AAA", "", ""});
    dopo_cancella = {tre[0], tre[2]};
    const std::string parola = Minuscola(PREDEFINITA);
    const Operazione operazioni[] = {
        {"insert that appends", Inserimento, Tasti("zzz\r\r\rS" ESCAPE ESCAPE "S"), AVVISO_SCRITTURA, "",
         [](Stato s) { s.dat = Disco(dopo_ultimo); return s; }},
        {"insert that rebuilds", Inserimento, Tasti("aaa\r\r\rS" ESCAPE ESCAPE "S"), AVVISO_SCRITTURA, "",
         [](Stato s) { s.dat = Disco(dopo_primo); return s; }},
        {"delete from the viewer", [] { Visualizza(1); }, Tasti("CS" ESCAPE), AVVISO_SCRITTURA, "",
         [](Stato s) { s.dat = Disco(dopo_cancella); return s; }, [] { Posiziona(2); }},
        {"backup switch", Opzioni, Tasti({tasti::F2}, ESCAPE ESCAPE), AVVISO_SCRITTURA, "",
         [](Stato s) { s.opt = FileOpzioni(0, PREDEFINITA); return s; }},
        {"password change", Opzioni, Tasti({tasti::F1}, parola + "\r" + NUOVA + "\r" + NUOVA + "\r" ESCAPE ESCAPE),
         "Parola d'ordine non salvata !", "Parola d'ordine cambiata !",
         [](Stato s) {
             s.opt = FileOpzioni(1, Memorizzato(NUOVA));
             s.password = Memorizzato(NUOVA);
             return s;
         }},
        {"backup", Backup, Tasti(ESCAPE), "Backup non riuscito !", "Backup ultimato !",
         [](Stato s) { s.bak = s.dat; return s; }},
    };
    for (const Operazione &op : operazioni) {
        SCOPED_TRACE(op.nome);
        // Unhindered, counting the calls of each kind.
        const Stato prima = Prepara();
        const Stato nuovo = op.dopo(prima);
        if (op.posto) op.posto();
        GuastoDisco conta;
        DiscoGuasto(&conta);
        Esegui(op);
        DiscoGuasto(nullptr);
        ASSERT_EQ(Ora(), nuovo);
        ASSERT_FALSE(Mostrato(op.fallito));
        ASSERT_EQ(conta.conta[D_WRITE] > 0 && conta.conta[D_FSYNC] > 0, true);

        for (int tipo = 0; tipo < D_TIPI; ++tipo) {
            for (long n = 1; n <= conta.conta[tipo]; ++n) {
                SCOPED_TRACE(std::string(NOMI_TIPI[tipo]) + " #" + std::to_string(n));
                ASSERT_EQ(Prepara(), prima);
                if (op.posto) op.posto();
                GuastoDisco g;
                g.tipo = tipo, g.ennesima = n, g.err = tipo == D_WRITE ? ENOSPC : EIO;
                DiscoGuasto(&g);
                Esegui(op);
                DiscoGuasto(nullptr);
                EXPECT_TRUE(g.scattato);

                const Stato ora = Ora();
                EXPECT_TRUE(ora == prima || ora == nuovo) << ora;
                // After the rename the change stands; before it nothing may have changed.
                if (tipo == D_DIRSYNC) {
                    EXPECT_EQ(ora, nuovo);
                } else if (tipo != D_READ && tipo != D_FSTAT) {
                    EXPECT_EQ(ora, prima);
                }
                EXPECT_EQ(Mostrato(op.fallito), ora == prima);
                if (!op.riuscito.empty()) {
                    EXPECT_EQ(Mostrato(op.riuscito), ora == nuovo);
                }
                EXPECT_EQ(Cartella(), (std::vector<std::string>{NOME_BAK, NOME_DATI, NOME_OPT}));
                FlussoSano();

                // The program goes on: the same keys now make the change.
                if (ora == prima) {
                    if (op.posto) op.posto();
                    Esegui(op);
                    EXPECT_EQ(Ora(), nuovo);
                    FlussoSano();
                }
            }
        }
    }
}
