// The writing operations of the program, run as the screens run them (keys
// through the seam), with the files before and after each: shared by the
// tests that fail every call of an operation in turn and by the power-cut
// check that replays its writes.
#pragma once
#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "celle.h"
#include "impostazioni.h"
#include "schermi.h"
#include "settings/extra.h"
#include "store/guasti.h"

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

inline std::ostream &operator<<(std::ostream &o, const Stato &s) {
    return o << "{dat " << s.dat.size() << " bytes, opt " << s.opt.size() << " bytes, bak " << s.bak.size()
             << " bytes, password " << s.password.size() << " chars}";
}

struct Operazione {
    const char *nome;
    void (*schermo)();
    std::vector<int> tasti; // the same keys lead through success and failure
    std::string fallito;    // shown only when the change did not reach the file
    std::string riuscito;   // shown only when it did ("" when the screen shows nothing of its own)
    std::function<Stato(Stato)> dopo;   // the files once the change is made
    void (*posto)() = nullptr;  // sets the screen's place in the list, unhindered
};

// Keys as typed: each byte of a text, then the given key values.
inline std::vector<int> Tasti(const std::string &testo, std::initializer_list<int> poi = {}) {
    std::vector<int> v(testo.begin(), testo.end());
    v.insert(v.end(), poi);
    return v;
}
inline std::vector<int> Tasti(std::initializer_list<int> prima, const std::string &testo) {
    std::vector<int> v(prima);
    v.insert(v.end(), testo.begin(), testo.end());
    return v;
}

// The six operations on an address book of these records (at least two):
// an insert that appends, one that rebuilds, a delete of record 2 from the
// viewer, the backup switch, a password change and the backup on exit.
inline std::vector<Operazione> Operazioni(const std::vector<Rec> &archivio) {
    std::vector<Rec> ultimo = archivio, primo = archivio, cancella = archivio;
    ultimo.push_back({"ZZZ", "", ""});
    primo.insert(primo.begin(), Rec{"AAA", "", ""});
    cancella.erase(cancella.begin() + 1);
    const std::string parola = Minuscola(PREDEFINITA);
    return {
        {"insert that appends", Inserimento, Tasti("zzz\r\r\rS" ESCAPE ESCAPE "S"), AVVISO_SCRITTURA, "",
         [ultimo](Stato s) { s.dat = Disco(ultimo); return s; }},
        {"insert that rebuilds", Inserimento, Tasti("aaa\r\r\rS" ESCAPE ESCAPE "S"), AVVISO_SCRITTURA, "",
         [primo](Stato s) { s.dat = Disco(primo); return s; }},
        {"delete from the viewer", [] { Visualizza(1); }, Tasti("CS" ESCAPE), AVVISO_SCRITTURA, "",
         [cancella](Stato s) { s.dat = Disco(cancella); return s; }, [] { Posiziona(2); }},
        {"backup switch", Opzioni, Tasti({tasti::F2}, ESCAPE ESCAPE), AVVISO_SCRITTURA, "",
         [](Stato s) { s.opt = FileOpzioni(0, PREDEFINITA); return s; }},
        {"password change", Opzioni, Tasti({tasti::F1}, parola + "\r" + NUOVA + "\r" + NUOVA + "\r" ESCAPE ESCAPE),
         "Parola d'ordine non salvata !", "Parola d'ordine cambiata !",
         [](Stato s) {
             s.opt = FileOpzioni(std::stoi(s.opt), Memorizzato(NUOVA));   // the switch as it was
             s.password = Memorizzato(NUOVA);
             return s;
         }},
        {"backup", Backup, Tasti(ESCAPE), "Backup non riuscito !", "Backup ultimato !",
         [](Stato s) { s.bak = s.dat; return s; }},
    };
}

class OperazioniDisco : public Schermi {
protected:
    void TearDown() override {
        DiscoGuasto(nullptr);
        DiscoRegistra(nullptr);
        Schermi::TearDown();
    }

    // The address book before each case: these records, the options with the
    // backup switch (on unless 0) and the default password, an old backup
    // (unless bak is null).
    Stato Prepara(const std::vector<Rec> &archivio, const char *bak = "vecchio backup", int interruttore = 1) {
        ImpostaCodici();
        MAXBLOCCHI = 2000000000 / LUNGREC;
        Archivio(archivio);
        Scrivi(NOME_OPT, FileOpzioni(interruttore, PREDEFINITA));
        if (bak) Scrivi(NOME_BAK, bak);
        else std::filesystem::remove(NOME_BAK);
        ImpostaPassword(PREDEFINITA);
        BACKUP = static_cast<int16_t>(interruttore);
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
