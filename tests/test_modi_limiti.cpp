// --import of build/karnelio on inputs of any shape: a line too long for any
// contact is skipped with one report line, whatever it holds, without being
// kept whole; memory running out anywhere gives one line and leaves the book
// and the directory as they were.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "archivio.h"
#include "impostazioni.h"
#include "modi/modi.h"
#include "scambio/scambio.h"
#include "tmux.h"

namespace {

const std::string PROGRAMMA = KARNELIO_BIN;

class ModiLimiti : public Archivio {
protected:
    // The program with args in this directory, the password on descriptor 3;
    // with kb, in at most that much address space.
    tmux::Esito Esegui(const std::string &args, long kb = 0) {
        Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
        std::string limite = kb ? "ulimit -v " + std::to_string(kb) + "; " : "";
        return tmux::Esegui({"sh", "-c", limite + "exec " + tmux::Quota(PROGRAMMA) + " " + args + " --password-fd=3 3<parola"},
                            cartella_.string(), -1, 120000);
    }
    tmux::Esito Importa(long kb = 0) { return Esegui("--import=in", kb); }
    // The names in this directory, but those a test writes itself.
    std::vector<std::string> Nomi() {
        std::vector<std::string> v;
        for (const auto &e : std::filesystem::directory_iterator(cartella_)) {
            std::string n = e.path().filename().string();
            if (n != "in" && n != "parola") v.push_back(n);
        }
        std::sort(v.begin(), v.end());
        return v;
    }
    // The data file as prima (none when empty), and nothing else here.
    void Rimetti(const std::string &prima) {
        for (const std::string &n : Nomi()) std::filesystem::remove(cartella_ / n);
        if (!prima.empty()) Scrivi(NOME_DATI, prima);
    }
    // The least address space in KB (to 64 KB) in which args succeed, the
    // data file put back to prima before each try.
    long Soglia(const std::string &args, const std::string &prima) {
        long no = 0, si = 4 << 20;
        auto Prova = [&](long kb) {
            Rimetti(prima);
            return Esegui(args, kb).stato == 0;
        };
        if (!Prova(si)) return -1;
        while (si - no > 64) {
            long m = (si + no) / 2;
            (Prova(m) ? si : no) = m;
        }
        return si;
    }
};

// A vCard line folded every 70 bytes, as a writer folds it.
std::string Piegata(const std::string &riga) {
    std::string r;
    for (size_t i = 0; i < riga.size(); i += 70) r += (i ? "\r\n " : "") + riga.substr(i, 70);
    return r + "\r\n";
}

std::string Scheda(const std::string &righe) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + righe + "END:VCARD\r\n"; }

std::string Riga(size_t n, const char *esito) {
    return "riga di " + std::to_string(n) + " byte, oltre il limite di " + std::to_string(LIMITE_RIGA) + ": " + esito;
}

}  // namespace

// Each long line between two contacts: the contacts are imported as they
// are, the line is reported once with its line number and length.
TEST_F(ModiLimiti, LinesPastTheLimitAreSkippedWithTheirLengthAndTheirNeighboursKept) {
    const size_t L = LIMITE_RIGA;
    const std::string csv = "Cognome,Nome,Telefono\r\nRossi,Ada,1\r\n", dopo = "Verdi,Luca,+39 06 1234 5678\r\n";
    std::string virgolette = "\"";
    for (int i = 0; i < 20000; ++i) virgolette += "abcd\n";
    virgolette += "\",Ada,3";
    const std::string nome = "N:" + std::string(L + 5000, 'x') + ";Ada;;;",
                      foto = "PHOTO;ENCODING=b;TYPE=JPEG:" + std::string(1 << 20, 'Q');
    // A name of 4,000 soft-broken lines, each "=" that holds a line not part of it.
    std::string qp = "N;ENCODING=QUOTED-PRINTABLE:";
    for (int i = 0; i < 4000; ++i) qp += std::string(20, 'A') + "=41=\r\n";
    qp += ";Ada\r\n";
    const size_t lqp = 28 + 4000 * 23 + 4;
    auto Fisiche = [](const std::string &riga) { return std::to_string((riga.size() + 69) / 70); };
    const std::string prima = Scheda("N:Rossi;Ada;;;\r\nTEL:1\r\n"), ultima = Scheda("N:Verdi;Luca;;;\r\nTEL:+39 06 1234 5678\r\n");
    const std::vector<Terna> due = {{"ROSSI", "ADA", "1"}, {"VERDI", "LUCA", "0612345678"}};
    const std::string cambiato = ": cambiato, telefono «+39 06 1234 5678» → «0612345678»\n";
    const std::string colonne = "in:1: colonne: Cognome ← «Cognome», Nome ← «Nome», Telefono ← «Telefono»\n";
    struct Caso {
        const char *nome;
        std::string testo;
        std::vector<Terna> importati;
        std::string rapporto;
    } casi[] = {
        {"CSV, one field", csv + std::string(100000, 'a') + "\r\n" + dopo, due,
         colonne + "in:3: " + Riga(100000, "contatto saltato") + "\nin:4" + cambiato},
        {"CSV, only commas", csv + std::string(100000, ',') + "\r\n" + dopo, due,
         colonne + "in:3: " + Riga(100000, "contatto saltato") + "\nin:4" + cambiato},
        {"CSV, one past the limit", csv + "x," + std::string(L - 1, ' ') + "\n" + dopo, due,
         colonne + "in:3: " + Riga(L + 1, "contatto saltato") + "\nin:4" + cambiato},
        {"CSV, a quoted field of 20,000 lines", csv + virgolette + "\n" + dopo, due,
         colonne + "in:3: " + Riga(virgolette.size(), "contatto saltato") + "\nin:20004" + cambiato},
        {"CSV, quotes open to the end", csv + dopo + "\"" + std::string(100000, 'x'), due,
         colonne + "in:3" + cambiato + "in:4: virgolette aperte e mai chiuse fino alla fine del file\nin:4: " +
             Riga(100001, "contatto saltato") + "\n"},
        {"vCard, a folded name", prima + "BEGIN:VCARD\r\n" + Piegata(nome) + "TEL:5\r\nEND:VCARD\r\n" + ultima, due,
         "in:7: " + Riga(nome.size(), "contatto saltato") + "\nin:" + std::to_string(9 + std::stoi(Fisiche(nome))) + cambiato},
        {"vCard, a soft-broken name", prima + "BEGIN:VCARD\r\n" + qp + "TEL:5\r\nEND:VCARD\r\n" + ultima, due,
         "in:7: " + Riga(lqp, "contatto saltato") + "\nin:4010" + cambiato},
        {"vCard, a line outside the cards", prima + std::string(100000, 'z') + "\r\n" + ultima, due,
         "in:6: " + Riga(100000, "ignorata") + "\nin:7" + cambiato},
        // The limit is for lines a contact is read from.
        {"vCard, a photo of 1 MB", prima + "BEGIN:VCARD\r\nN:Neri;Ugo;;;\r\n" + Piegata(foto) + "END:VCARD\r\n" + ultima,
         {{"NERI", "UGO", ""}, {"ROSSI", "ADA", "1"}, {"VERDI", "LUCA", "0612345678"}},
         "in:" + std::to_string(9 + std::stoi(Fisiche(foto))) + cambiato},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        std::filesystem::remove(NOME_DATI);
        Scrivi("in", c.testo);
        tmux::Esito e = Importa();
        long saltati = 0;
        for (size_t k = 0; (k = c.rapporto.find("contatto saltato", k)) != std::string::npos; ++k) ++saltati;
        ASSERT_EQ(e.stato, saltati ? 1 : 0) << e.err;
        EXPECT_EQ(Leggi(NOME_DATI), File(c.importati));
        EXPECT_EQ(e.err, c.rapporto + "karnelio: " + std::to_string(c.importati.size()) +
                             " importati, 0 già presenti, 0 vuoti, 1 cambiati, " + std::to_string(saltati) + " saltati\n"
                             "karnelio: prima non c'era KARNELIO.DAT: per tornare indietro, rm KARNELIO.DAT\n");
    }
}

// Inputs of 128 MB in 96 MB more address space than the import of one
// contact in the same format needs (a vCard's threads reserve some tens of
// MB for their windows): no line, field or card is kept whole.
TEST_F(ModiLimiti, HugeLinesAndCardsReadInBoundedMemory) {
    if (tmux::SANITIZZATO) GTEST_SKIP() << "AddressSanitizer reserves more address space than a limit leaves";
    const std::string csv = "Cognome,Nome,Telefono\r\nRossi,Ada,1\r\n", dopo = "Verdi,Luca,2\r\n";
    const std::string prima = Scheda("N:Rossi;Ada;;;\r\nTEL:1\r\n"), ultima = Scheda("N:Verdi;Luca;;;\r\nTEL:2\r\n");
    const std::string colonne = "in:1: colonne: Cognome ← «Cognome», Nome ← «Nome», Telefono ← «Telefono»\n";
    long soglia[2];
    for (int vcard : {0, 1}) {
        Scrivi("in", vcard ? prima : csv);
        soglia[vcard] = Soglia("--import=in", "");
        ASSERT_GT(soglia[vcard], 0);
    }
    const size_t M = 128 << 20;
    const std::vector<Terna> due = {{"ROSSI", "ADA", "1"}, {"VERDI", "LUCA", "2"}};
    std::string virgolette = "\"", righe = "BEGIN:VCARD\r\nN:Neri;Ugo;;;\r\n";
    while (virgolette.size() < M) virgolette += "abcdefg\n";
    virgolette += "\",Ada,3";
    while (righe.size() < M) righe += "X-NOTA:" + std::string(60, 'y') + "\r\n";
    struct Caso {
        const char *nome;
        std::string testo;
        std::vector<Terna> importati;
        std::string rapporto;
        long saltati;
    } casi[] = {
        {"CSV, one field", csv + std::string(M, 'a') + "\r\n" + dopo, due, colonne + "in:3: " + Riga(M, "contatto saltato") + "\n", 1},
        {"CSV, only commas", csv + std::string(M, ',') + "\r\n" + dopo, due, colonne + "in:3: " + Riga(M, "contatto saltato") + "\n", 1},
        {"CSV, a quoted field", csv + virgolette + "\n" + dopo, due,
         colonne + "in:3: " + Riga(virgolette.size(), "contatto saltato") + "\n", 1},
        {"vCard, a folded name", prima + "BEGIN:VCARD\r\n" + Piegata("N:" + std::string(M, 'x')) + "END:VCARD\r\n" + ultima, due,
         "in:7: " + Riga(M + 2, "contatto saltato") + "\n", 1},
        {"vCard, a card that never ends", prima + ultima + righe, due,
         "in:11: vCard senza END:VCARD, tagliata dalla fine del file: saltata\n", 1},
    };
    for (auto &c : casi) {
        SCOPED_TRACE(c.nome);
        std::filesystem::remove(NOME_DATI);
        Scrivi("in", c.testo);
        const int vcard = c.testo[0] == 'B';
        std::string().swap(c.testo);
        tmux::Esito e = Importa(soglia[vcard] + (96 << 10));
        ASSERT_EQ(e.stato, c.saltati ? 1 : 0) << e.err;
        EXPECT_EQ(Leggi(NOME_DATI), File(c.importati));
        EXPECT_EQ(e.err, c.rapporto + "karnelio: " + std::to_string(c.importati.size()) +
                             " importati, 0 già presenti, 0 vuoti, 0 cambiati, " + std::to_string(c.saltati) + " saltati\n"
                             "karnelio: prima non c'era KARNELIO.DAT: per tornare indietro, rm KARNELIO.DAT\n");
    }
}

// Just short of the memory a mode needs, where it has a temporary file
// open (an export to a file: from the start; an import: from the merge on,
// where contacts of one name ask for the most): one line, exit 1, the book as
// it was, no file left behind.
TEST_F(ModiLimiti, RunningOutOfMemoryLeavesTheBookAsItWas) {
    if (tmux::SANITIZZATO) GTEST_SKIP() << "AddressSanitizer reserves more address space than a limit leaves";
    // n contacts numbered from primo in steps of passo, with names of their own or one name.
    auto Contatti = [](int n, int primo, int passo, int omonimi) {
        std::string s = "Cognome,Nome,Telefono\n";
        for (int i = 0; i < n; ++i) {
            std::string k = std::to_string(primo + i * passo);
            s += (omonimi ? std::string("Rossi") : "Rossi" + k) + ",Mario," + k + "\n";
        }
        return s;
    };
    // How far short of it, in KB: within what the mode asks for once the
    // program is loaded (the export holds about two megabytes).
    const std::vector<long> esporta = {128, 256, 512, 1024}, importa = {128, 512, 2048, 8192};
    struct Caso {
        const char *nome, *args;
        int omonimi, vuoto;
        const std::vector<long> &meno;
    } casi[] = {
        {"export to a file", "--export=vcard --output=uscita", 0, 0, esporta},
        {"import into a book", "--import=in", 0, 0, importa},
        {"import into no book", "--import=in", 0, 1, importa},
        {"import of one name into a book of it", "--import=in", 1, 0, importa},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        Rimetti("");
        Scrivi("in", Contatti(100000, 1, 2, c.omonimi));
        ASSERT_EQ(Importa().stato, 0);
        const std::string prima = c.vuoto ? "" : Leggi(NOME_DATI);
        Scrivi("in", Contatti(200000, 0, 1, c.omonimi));
        const long soglia = Soglia(c.args, prima);
        ASSERT_GT(soglia, 0);
        // Where a thread cannot be had the work is done with fewer, in less
        // memory: below the least that succeeds, a run may succeed again.
        int falliti = 0;
        for (long meno : c.meno) {
            SCOPED_TRACE(meno);
            Rimetti(prima);
            tmux::Esito e = Esegui(c.args, soglia - meno);
            if (e.stato == 0) continue;
            ++falliti;
            EXPECT_EQ(e.stato, 1);
            EXPECT_EQ(e.err, "karnelio: memoria insufficiente, operazione interrotta: KARNELIO.DAT è rimasto com'era\n");
            EXPECT_EQ(Nomi(), prima.empty() ? std::vector<std::string>{} : std::vector<std::string>{NOME_DATI});
            if (!prima.empty()) {
                EXPECT_TRUE(Leggi(NOME_DATI) == prima);
            }
        }
        EXPECT_GE(falliti, 2);
    }
}
