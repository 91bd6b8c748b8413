// The command-line modes of build/karnelio run as a user runs them, in a
// fresh directory, the password handed over on a descriptor.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "archivio.h"
#include "riparazioni.h"
#include "modi/modi.h"
#include "store/interno.h"
#include "scambio/scambio.h"
#include "impostazioni.h"
#include "settings/extra.h"
#include "tmux.h"

namespace {

const std::string PROGRAMMA = KARNELIO_BIN;
using namespace std::string_literals;
using tmux::Finche;

class Modi : public Archivio {
protected:
    // The program with args in this directory, the password (the default,
    // typed in lower case) on descriptor 3.
    tmux::Esito Esegui(const std::string &args, const std::string &parola = Minuscola(PREDEFINITA)) {
        Scrivi("parola", parola + "\n");
        return tmux::Esegui({"sh", "-c", tmux::Quota(PROGRAMMA) + " " + args + " --password-fd=3 3<parola"},
                            cartella_.string());
    }
};

int Righe(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

const std::vector<Terna> TRE = {{"BIANCHI", "ANNA", "0612"}, {"DE\xFFROSSI", FF20, "333\xFF" "1234"}, {"VERDI", "LUCA", FF10}};

}  // namespace

TEST_F(Modi, HelpVersionAndUsageErrors) {
    struct Caso {
        std::vector<std::string> args;
        int stato;
        const char *in_out, *in_err;   // found in stdout, in stderr
    } casi[] = {
        {{"--help"}, 0, "--export=FORMATO", nullptr},
        {{"-h"}, 0, "--password-fd=N", nullptr},
        {{"--version"}, 0, "karnelio " KARNELIO_VERSIONE "\n", nullptr},
        {{"-V"}, 0, "karnelio ", nullptr},
        {{"--bogus"}, 2, nullptr, "opzione sconosciuta: --bogus"},
        {{"-x"}, 2, nullptr, "opzione sconosciuta: -x"},
        {{"-c3"}, 2, nullptr, "opzione sconosciuta: -3"},
        {{"--check=3"}, 2, nullptr, "l'opzione non vuole argomenti: --check=3"},
        {{"--check", "-cx"}, 2, nullptr, "opzione sconosciuta: -x"},
        {{"--check", "-o"}, 2, nullptr, "richiede un argomento: -o"},
        {{"--export"}, 2, nullptr, "richiede un argomento: --export"},
        {{"--export=pdf"}, 2, nullptr, "formato sconosciuto"},
        {{"--import=a", "--format=xml"}, 2, nullptr, "formato sconosciuto"},
        {{"--check", "--repair"}, 2, nullptr, "una sola modalità"},
        {{"--dry-run"}, 2, nullptr, "nessuna modalità"},
        {{"--check", "altro"}, 2, nullptr, "argomento inatteso: altro"},
        {{"--check", "--password-fd=tre"}, 2, nullptr, "descrittore non valido: tre"},
        {{"--check", "--output=x"}, 2, nullptr, "--output vale solo con --export"},
        {{"--check", "--truncate"}, 2, nullptr, "valgono solo con --import"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        std::vector<std::string> argv = {PROGRAMMA};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        tmux::Esito e = tmux::Esegui(argv, cartella_.string());
        EXPECT_EQ(e.stato, c.stato);
        if (c.in_out) {
            EXPECT_NE(e.out.find(c.in_out), std::string::npos) << e.out;
        }
        if (c.stato == 2) {
            EXPECT_EQ(Righe(e.err), 2) << e.err;   // the fault, then the hint
            EXPECT_NE(e.err.find(c.in_err), std::string::npos) << e.err;
            EXPECT_NE(e.err.find("karnelio --help"), std::string::npos) << e.err;
            EXPECT_TRUE(e.out.empty());
        } else {
            EXPECT_TRUE(e.err.empty()) << e.err;
        }
        // Nothing is created by a mode that never started.
        EXPECT_FALSE(Esiste(NOME_DATI));
        EXPECT_FALSE(Esiste(NOME_OPT));
    }
}

TEST_F(Modi, ExportAsVcardAndCsv) {
    Scrivi(NOME_DATI, File(TRE));
    tmux::Esito v = Esegui("--export=vcard");
    ASSERT_EQ(v.stato, 0) << v.err;
    EXPECT_EQ(v.out,
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:BIANCHI;ANNA;;;\r\nFN:ANNA BIANCHI\r\nTEL:0612\r\n"
              "UID:4d20c9ec-dbdf-5d7f-8552-4d0255f67f86\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:DE ROSSI;;;;\r\nFN:DE ROSSI\r\nTEL:333 1234\r\n"
              "UID:0cee37d3-fd47-553c-ac27-2fc7274f5ce7\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:VERDI;LUCA;;;\r\nFN:LUCA VERDI\r\n"
              "UID:0367d93f-0dbf-5d58-870d-aa827ad7b86c\r\nEND:VCARD\r\n");
    tmux::Esito c = Esegui("--export=csv");
    ASSERT_EQ(c.stato, 0) << c.err;
    EXPECT_EQ(c.out, "Cognome,Nome,Telefono\r\nBIANCHI,ANNA,0612\r\nDE ROSSI,,333 1234\r\nVERDI,LUCA,\r\n");
    // For spreadsheets, in any case, and "-" for standard output.
    tmux::Esito x = Esegui("--export=CSV-Excel --output=-");
    ASSERT_EQ(x.stato, 0) << x.err;
    EXPECT_EQ(x.out, "\xEF\xBB\xBF" "Cognome;Nome;Telefono\r\nBIANCHI;ANNA;0612\r\nDE ROSSI;;333 1234\r\nVERDI;LUCA;\r\n");
    EXPECT_FALSE(Esiste("-"));
    // Identical records, with another of their key between them: each card its own UID.
    Scrivi(NOME_DATI, Byte("BIANCHI", "ANNA", "0612") + Byte("BIANCHI", "ANNA", "0613") + Byte("BIANCHI", "ANNA", "0612"));
    tmux::Esito d = Esegui("--export=vcard");
    ASSERT_EQ(d.stato, 0) << d.err;
    size_t primo = d.out.find("UID:4d20c9ec-dbdf-5d7f-8552-4d0255f67f86\r\n"), secondo = d.out.find("UID:5e80e168-fa56-5923-925d-2381f0d75349\r\n");
    EXPECT_NE(primo, std::string::npos) << d.out;
    EXPECT_NE(secondo, std::string::npos) << d.out;
    EXPECT_LT(primo, secondo);
    // No data file yet: an empty address book, and none is created.
    std::filesystem::remove(NOME_DATI);
    tmux::Esito vuoto = Esegui("--export=csv");
    EXPECT_EQ(vuoto.stato, 0);
    EXPECT_EQ(vuoto.out, "Cognome,Nome,Telefono\r\n");
    EXPECT_FALSE(Esiste(NOME_DATI));
}

// A file of many of the reading's blocks gives in file order what the
// writer gives record by record: awkward records and one out of its layout
// among them, on and beside the blocks' edges, and a torn tail; the text
// goes out in several writes.
TEST_F(Modi, ExportOfManyBlocksIsEachRecordInTurn) {
    const int PER = 18396;   // records of a block of the reading
    std::string file;
    for (int i = 0; i < 5 * PER + 7; ++i) {
        char c[24];
        snprintf(c, sizeof c, "C%07d", i);
        if (i % PER == PER - 1 || i == 3 * PER) file += Byte("D'ANGELO;\\", "\x8A\x85\xFF" "ANNA,", FF10);
        else if (i == 2 * PER) file += std::string(LUNGREC - 1, 'x') + " ";   // out of its layout
        else file += Byte(c, "N", std::to_string(i % 1000));
    }
    file += "torn";
    Scrivi(NOME_DATI, file);
    for (int vcard : {1, 0}) {
        SCOPED_TRACE(vcard);
        std::string atteso = vcard ? "" : INTESTAZIONE_CSV;
        char o[USCITA_RECORD];
        for (size_t i = 0; i + LUNGREC <= file.size(); i += LUNGREC) {
            // The records 3 * PER - 1 and 3 * PER are identical, side by side:
            // the second's card is the second of its kind.
            long n = i == 3 * static_cast<size_t>(PER) * LUNGREC ? 2 : 1;
            char *f = RecordInUscita(reinterpret_cast<const unsigned char *>(file.data() + i), vcard, n, o);
            atteso.append(o, static_cast<size_t>(f - o));
        }
        tmux::Esito e = Esegui(vcard ? "--export=vcard --output=uscita" : "--export=csv --output=uscita");
        ASSERT_EQ(e.stato, 0) << e.err;
        std::string scritto = Leggi("uscita");
        EXPECT_TRUE(scritto == atteso) << scritto.size() << " bytes, not " << atteso.size();
        EXPECT_NE(e.err.find(std::to_string(5 * PER + 7) + " contatti esportati"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("gli ultimi 4 byte"), std::string::npos) << e.err;
    }
}

// A directory gets a vdir: a card a file named by its UID, every card the
// writer's, a list of them beside; a file there that the program did not
// write is never touched, not even one of a card's name; an export again
// rewrites nothing unchanged; the card of a record gone goes. khard lists
// every contact with its number.
TEST_F(Modi, ExportToADirectoryIsAVdir) {
    namespace fs = std::filesystem;
    const fs::path carte = cartella_ / "carte";
    fs::create_directory(carte);
    const std::string bianchi = "4d20c9ec-dbdf-5d7f-8552-4d0255f67f86.vcf";   // BIANCHI ANNA 0612's card
    Scrivi("carte/nota.txt", "mia");
    Scrivi("carte/" + bianchi, "non sua");
    const std::vector<std::string> record = {Byte("BIANCHI", "ANNA", "0612"), Byte("NICCOL\x95", FF20, "1"),
                                             Byte("ROSSI", "MARIO", "2"), Byte("ROSSI", "MARIO", "2")};
    std::string file;
    for (const auto &r : record) file += r;
    Scrivi(NOME_DATI, file);
    auto Carte = [&] {
        std::map<std::string, std::string> m;
        for (const auto &e : fs::directory_iterator(carte)) m[e.path().filename().string()] = Leggi("carte/" + e.path().filename().string());
        return m;
    };
    tmux::Esito e = Esegui("--export=vcard --output=carte");
    EXPECT_EQ(e.stato, 1) << e.err;   // the card it could not write
    EXPECT_NE(e.err.find(bianchi + ": c'è già e non l'ha scritto karnelio"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("4 contatti esportati in carte: 3 scritti, 0 invariati, 0 tolti"), std::string::npos) << e.err;
    std::map<std::string, std::string> prima = Carte();
    EXPECT_EQ(prima["nota.txt"], "mia");
    EXPECT_EQ(prima[bianchi], "non sua");
    ASSERT_EQ(prima.size(), 6u);   // two of theirs, three cards, the list
    int identici = 0;
    for (const auto &[nome, testo] : prima) {
        if (nome == "nota.txt" || nome == bianchi || nome == ".karnelio.elenco") continue;
        EXPECT_EQ(testo.find("UID:" + nome.substr(0, 36) + "\r\n") != std::string::npos, true) << nome << testo;
        char buf[USCITA_RECORD];
        for (size_t k = 0; k < 3; ++k)   // the last is the third again
            for (long n : {1L, 2L})
                identici += testo == std::string(buf, RecordInUscita(reinterpret_cast<const unsigned char *>(record[k].data()), U_VCARD, n, buf));
    }
    EXPECT_EQ(identici, 3);   // each card one record's, the second ROSSI its own
    // Again: nothing rewritten, the files as they were to the nanosecond.
    auto Quando = [&](const std::string &nome) { return fs::last_write_time(carte / nome); };
    std::map<std::string, fs::file_time_type> tempi;
    for (const auto &[nome, testo] : prima) tempi[nome] = Quando(nome);
    e = Esegui("--export=vcard --output=carte/");
    EXPECT_NE(e.err.find("0 scritti, 3 invariati, 0 tolti"), std::string::npos) << e.err;
    for (const auto &[nome, t] : tempi) {
        if (nome == ".karnelio.elenco") continue;
        EXPECT_TRUE(Quando(nome) == t) << nome;
    }
    // NICCOLò gone from the book: its card goes, nothing else.
    Scrivi(NOME_DATI, record[0] + record[2] + record[3]);
    e = Esegui("--export=vcard --output=carte");
    EXPECT_NE(e.err.find("3 contatti esportati in carte: 0 scritti, 2 invariati, 1 tolti"), std::string::npos) << e.err;
    std::map<std::string, std::string> dopo = Carte();
    EXPECT_EQ(dopo.size(), 5u);
    EXPECT_EQ(dopo["nota.txt"], "mia");
    EXPECT_EQ(dopo[bianchi], "non sua");
    for (const auto &[nome, testo] : dopo) EXPECT_EQ(testo.find("NICCOL"), std::string::npos) << nome;
    // Read by khard: every contact with its number.
    fs::remove(carte / bianchi);
    e = Esegui("--export=vcard --output=carte");
    EXPECT_EQ(e.stato, 0) << e.err;
    Scrivi("khard.conf", "[addressbooks]\n[[libro]]\npath = " + carte.string() + "\n[general]\ndefault_action = list\n");
    tmux::Esito k = tmux::Esegui({"env", "HOME=" + cartella_.string(), "khard", "-c", (cartella_ / "khard.conf").string(), "phone"},
                                 cartella_.string());
    ASSERT_EQ(k.stato, 0) << k.err;
    EXPECT_NE(k.out.find("ANNA BIANCHI"), std::string::npos) << k.out;
    EXPECT_NE(k.out.find("0612"), std::string::npos) << k.out;
    size_t r = k.out.find("MARIO ROSSI");
    ASSERT_NE(r, std::string::npos) << k.out;
    EXPECT_NE(k.out.find("MARIO ROSSI", r + 1), std::string::npos) << k.out;   // both cards of the twins
    // CSV has no card a file.
    e = Esegui("--export=csv --output=carte");
    EXPECT_EQ(e.stato, 1);
    EXPECT_NE(e.err.find("è una cartella"), std::string::npos) << e.err;
}

// The export read by a validating vCard parser of its own (python3-vobject,
// as khard reads cards): every card valid, with its N, FN, TEL and a UID of
// its own, the fields as the screen shows them, a nameless one known by its
// number.
TEST_F(Modi, ExportIsValidForAVcardParser) {
    const std::vector<std::string> record = {
        Byte("D'ANGELO;\\", "ANNA,MARIA", "06\xFF" "1234"), Byte(std::string(20, '\x8A'), std::string(20, '\x85'), "1"),
        Byte("NICCOL\x95", FF20, FF10), Byte(FF20, FF20, "333"), Byte("ROSSI", "MARIO", "2"), Byte("ROSSI", "MARIO", "2")};
    std::string file;
    for (const auto &r : record) file += r;
    Scrivi(NOME_DATI, file);
    tmux::Esito e = Esegui("--export=vcard --output=rubrica.vcf");
    ASSERT_EQ(e.stato, 0) << e.err;
    Scrivi("leggi.py",
           "import sys, vobject\n"
           "for c in vobject.readComponents(open(sys.argv[1], encoding='utf-8', newline='').read(), validate=True):\n"
           "    n = c.n.value\n"
           "    tel = c.tel.value if hasattr(c, 'tel') else ''\n"
           "    print('|'.join([c.version.value, n.family, n.given, c.fn.value, tel, c.uid.value]))\n");
    tmux::Esito p = tmux::Esegui({"/usr/bin/python3", "leggi.py", "rubrica.vcf"}, cartella_.string());
    ASSERT_EQ(p.stato, 0) << p.err;
    std::vector<std::string> righe;
    for (size_t i = 0, f; i < p.out.size(); i = f + 1) righe.push_back(p.out.substr(i, (f = p.out.find('\n', i)) - i));
    ASSERT_EQ(righe.size(), record.size()) << p.out;
    std::string e20, a20;
    for (int i = 0; i < 20; ++i) e20 += "È", a20 += "À";
    const char *attesi[] = {"3.0|D'ANGELO;\\|ANNA,MARIA|ANNA,MARIA D'ANGELO;\\|06 1234|", nullptr, "3.0|NICCOLÒ||NICCOLÒ||",
                            "3.0|||333|333|", "3.0|ROSSI|MARIO|MARIO ROSSI|2|", "3.0|ROSSI|MARIO|MARIO ROSSI|2|"};
    std::vector<std::string> uid;
    for (size_t k = 0; k < righe.size(); ++k) {
        std::string atteso = attesi[k] ? attesi[k] : "3.0|" + e20 + "|" + a20 + "|" + a20 + " " + e20 + "|1|";
        EXPECT_EQ(righe[k].substr(0, righe[k].size() - 36), atteso) << righe[k];
        uid.push_back(righe[k].substr(righe[k].size() - 36));
    }
    std::sort(uid.begin(), uid.end());
    EXPECT_TRUE(std::adjacent_find(uid.begin(), uid.end()) == uid.end());   // the twins too
}

TEST_F(Modi, ExportToAFileIsWholeOrNothing) {
    Scrivi(NOME_DATI, File(TRE));
    tmux::Esito e = Esegui("--export=csv --output=rubrica.csv");
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_TRUE(e.out.empty());
    EXPECT_EQ(Leggi("rubrica.csv"), "Cognome,Nome,Telefono\r\nBIANCHI,ANNA,0612\r\nDE ROSSI,,333 1234\r\nVERDI,LUCA,\r\n");
    // A private export replaced stays private.
    std::filesystem::permissions(cartella_ / "rubrica.csv", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(Esegui("--export=vcard --output=rubrica.csv").stato, 0);
    EXPECT_EQ(std::filesystem::status(cartella_ / "rubrica.csv").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(Leggi("rubrica.csv").rfind("BEGIN:VCARD", 0), 0u);
    // A write that fails leaves the old file as it was and no temporary file.
    Scrivi("vecchio.vcf", "prima");
    tmux::Esito pieno = tmux::Esegui({"sh", "-c", "ulimit -f 0; " + tmux::Quota(PROGRAMMA) +
                                                      " --export=vcard --output=vecchio.vcf --password-fd=3 3<parola"},
                                     cartella_.string());
    EXPECT_EQ(pieno.stato, 1);
    EXPECT_NE(pieno.err.find("vecchio.vcf"), std::string::npos) << pieno.err;
    EXPECT_EQ(Leggi("vecchio.vcf"), "prima");
    EXPECT_FALSE(Esiste("vecchio.vcf.NEW"));
    // The program's own files are never written over.
    for (const char *n : {NOME_DATI, NOME_OPT}) {
        SCOPED_TRACE(n);
        if (!Esiste(n)) Scrivi(n, "");
        std::string prima = Leggi(n);
        tmux::Esito x = Esegui(std::string("--export=vcard --output=") + n);
        EXPECT_EQ(x.stato, 1);
        EXPECT_EQ(Leggi(n), prima);
    }
    // Standard output that cannot be written is a failure, not a success.
    tmux::Esito full = tmux::Esegui({"sh", "-c", tmux::Quota(PROGRAMMA) + " --export=csv --password-fd=3 3<parola >/dev/full"},
                                    cartella_.string());
    EXPECT_EQ(full.stato, 1);
}

namespace {

// What typing these records one after the other on the data-entry screen
// leaves in a data file that held `prima`: the store's own Insert, in a
// directory of its own.
std::string Digitati(const std::string &prima, const std::vector<Terna> &recs) {
    auto qui = std::filesystem::current_path();
    auto altrove = qui / "digitati";
    std::filesystem::create_directory(altrove);
    std::filesystem::current_path(altrove);
    std::ofstream(NOME_DATI, std::ios::binary) << prima;
    FD = fopen(NOME_DATI, "r+b");
    for (const Terna &t : recs) {
        DATI d = Rec(t.f1, t.f2, t.f3);
        EXPECT_EQ(Insert(&d), 1);
    }
    fclose(FD);
    FD = nullptr;
    std::ifstream f(NOME_DATI, std::ios::binary);
    std::string s{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::filesystem::current_path(qui);
    std::filesystem::remove_all(altrove);
    return s;
}

}  // namespace

// Export, then import into an empty directory: the same bytes, both formats.
TEST_F(Modi, RoundTripGivesTheSameDataFile) {
    const std::vector<Terna> strani = {
        {FF20, "MARIO", "1"},                                          // blank surname
        {"12345", "678", "0123456789"},                                // digits only
        {"D'ANGELO;\\", "ANNA,MARIA", "06\xFF" "1234"},                // the writers' special characters
        {"\"QUOTE\"", "X", "1"},
        {"DE\xFFROSSI", FF20, FF10},                                   // inner space, blank fields
        {"A\xFF\xFF" "B", "\xFF" "C", "2"},                            // two inner spaces, a leading one
        {"ROSSI", "MARIO", "1"}, {"ROSSI", "MARIO", "2"},              // twins, in their order
        {"\x90" "LISE", "\xE1" "\x84", FF10},                          // accented letters of the code page
        {"NICCOL\x95", "\x8A" "RE", "3"},
        {FF20, FF20, "5"},                                             // only a number
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", "0123456789"},   // every field full
        {std::string(20, '\x8A'), std::string(20, '\x85'), "4"},       // folded vCard lines
        {"TRE", "A\xFF:::\xFF" "B", "6"},                                // a web service's number separator
        {"URI", "X", "TEL:4ABC"},                                      // a number that looks like a tel: URI
    };
    std::string file = Digitati("", strani);
    ASSERT_EQ(file.size(), strani.size() * LUNGREC);
    for (const char *formato : {"vcard", "csv"}) {
        SCOPED_TRACE(formato);
        Scrivi(NOME_DATI, file);
        tmux::Esito e = Esegui(std::string("--export=") + formato + " --output=uscita");
        ASSERT_EQ(e.stato, 0) << e.err;
        std::filesystem::remove(NOME_DATI);
        tmux::Esito i = Esegui("--import=uscita");
        ASSERT_EQ(i.stato, 0) << i.err;
        // What comes back otherwise: a number that is not one is left out,
        // and a CSV cell is read without the spaces around it.
        const int csv = formato[0] == 'c';
        std::vector<Terna> tornati = strani;
        for (Terna &t : tornati) {
            if (t.f3 == "TEL:4ABC") t.f3 = FF10;
            if (csv && t.f2 == "\xFF" "C") t.f2 = "C";
        }
        EXPECT_EQ(Leggi(NOME_DATI), Digitati("", tornati));
        EXPECT_NE(i.err.find("15 importati, 0 già presenti, 0 vuoti, 1 cambiati, 0 saltati"), std::string::npos) << i.err;
        EXPECT_NE(i.err.find("telefono «TEL:4ABC» lasciato fuori (non è un numero)"), std::string::npos) << i.err;
        EXPECT_EQ(Righe(i.err), 3 + csv) << i.err;   // the columns, the number, the totals, the way back
    }
}

TEST_F(Modi, ImportMergesAsTypingWouldAndReportsEachChange) {
    Scrivi(NOME_DATI, File(TRE));
    Scrivi("rubrica.vcf",
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;;;\r\nTEL;TYPE=CELL:+39 333 123 4567\r\nEND:VCARD\r\n"      // 1
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bianchi;Anna;;;\r\nTEL:0612\r\nEND:VCARD\r\n"                            // 6: there already
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bianchi;Anna;;;\r\nTEL:0699\r\nEND:VCARD\r\n"                            // 11: a twin
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Łukasiewicz;Jan;;;\r\nEND:VCARD\r\n"                                     // 16: changed
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;;;\r\nTEL:3331234567\r\nEND:VCARD\r\n"                       // 20: same as 1
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nEND:VCARD\r\n"                                                  // 25: empty
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Abbracciavento-Castellani;Pia;;;\r\nEND:VCARD\r\n"                      // 29: too long
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kim;Min♥;;;\r\nEND:VCARD\r\n"                                         // 33: no letter
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Aalto;Ilse;;;\r\nTEL:(06) 1234-56789\r\nEND:VCARD\r\n");                // 37: number too long
    std::string prima = Leggi(NOME_DATI);
    tmux::Esito prova = Esegui("--import=rubrica.vcf --dry-run");
    EXPECT_EQ(prova.stato, 1) << prova.err;
    EXPECT_EQ(Leggi(NOME_DATI), prima);
    EXPECT_FALSE(Esiste(NOME_TMP));

    tmux::Esito e = Esegui("--import=rubrica.vcf");
    ASSERT_EQ(e.stato, 1) << e.err;
    EXPECT_EQ(Leggi(NOME_DATI), Digitati(prima, {{"ROSSI", "MARIO", "3331234567"}, {"BIANCHI", "ANNA", "0699"},
                                                 {"LUKASIEWICZ", "JAN", ""}, {"AALTO", "ILSE", ""}}));
    EXPECT_EQ(e.err,
              "rubrica.vcf:1: cambiato, telefono «+39 333 123 4567» → «3331234567»\n"
              "rubrica.vcf:16: cambiato, cognome «Łukasiewicz» → «LUKASIEWICZ»\n"
              "rubrica.vcf:29: saltato, cognome più lungo di 20 caratteri\n"
              "rubrica.vcf:33: saltato, nome carattere «♥» non rappresentabile\n"
              "rubrica.vcf:37: cambiato, telefono «(06) 1234-56789» lasciato fuori (più lungo di 10 caratteri)\n"
              "karnelio: 4 importati, 2 già presenti, 1 vuoti, 3 cambiati, 2 saltati\n"
              "karnelio: il file di prima è in KARNELIO.DAT.PRIMA: per tornare indietro, mv KARNELIO.DAT.PRIMA KARNELIO.DAT\n");
    EXPECT_EQ(Leggi("KARNELIO.DAT.PRIMA"), prima);
    // The dry run printed the same report, and its status is the import's: two were skipped.
    EXPECT_EQ(prova.err.substr(0, prova.err.rfind("rubrica.vcf:37")), e.err.substr(0, e.err.rfind("rubrica.vcf:37")));
    EXPECT_NE(prova.err.find("4 importati, 2 già presenti, 1 vuoti, 3 cambiati, 2 saltati"), std::string::npos);

    // Again, with names cut: the long surname comes in; the number is never cut.
    std::string dopo = Leggi(NOME_DATI);
    tmux::Esito ancora = Esegui("--import=rubrica.vcf --truncate");
    EXPECT_EQ(ancora.stato, 1) << ancora.err;   // the heart is still skipped
    EXPECT_NE(ancora.err.find("1 importati"), std::string::npos) << ancora.err;
    EXPECT_NE(ancora.err.find("rubrica.vcf:29: cambiato, cognome «Abbracciavento-Castellani» → «ABBRACCIAVENTO-CASTE» "
                              "(tagliato a 20 caratteri)"), std::string::npos) << ancora.err;
    EXPECT_EQ(Leggi("KARNELIO.DAT.PRIMA"), dopo);
    EXPECT_NE(Leggi(NOME_DATI), dopo);
    // Without the heart every contact is there already: a repeated import succeeds.
    std::string r = Leggi("rubrica.vcf");
    r.erase(r.find("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kim"), r.find("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Aalto") - r.find("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kim"));
    Scrivi("rubrica.vcf", r);
    tmux::Esito terza = Esegui("--import=rubrica.vcf --truncate");
    EXPECT_EQ(terza.stato, 0) << terza.err;
    EXPECT_NE(terza.err.find("0 importati"), std::string::npos) << terza.err;
}

TEST_F(Modi, ImportOfRealShapedExportsFoundFromTheirContent) {
    struct Caso {
        const char *nome, *testo, *opzioni;
        std::vector<Terna> digitati;
        const char *rapporto;
    } casi[] = {
        {"Italian spreadsheet, Windows-1252",
         "Nome;Cognome;Cellulare\r\nNicol\xF2;Fabbr\xEC;347 1234567\r\nAnna;D'Amico;\r\n", "",
         {{"FABBR\x8D", "NICOL\x95", "3471234567"}, {"D'AMICO", "ANNA", ""}},
         "in:1: colonne: Cognome ← «Cognome», Nome ← «Nome», Telefono ← «Cellulare»\n"
         "in:2: cambiato, telefono «347 1234567» → «3471234567»\n"
         "karnelio: 2 importati, 0 già presenti, 0 vuoti, 1 cambiati, 0 saltati\n"
         "karnelio: prima non c'era KARNELIO.DAT: per tornare indietro, rm KARNELIO.DAT\n"},
        {"web contacts service, UTF-8 with BOM",
         "\xEF\xBB\xBFName,Given Name,Family Name,Phone 1 - Type,Phone 1 - Value\n"
         "Anna Rossi,Anna,Rossi,Mobile,+39 06 1234 5678\n,,,,\n", "",
         {{"ROSSI", "ANNA", "0612345678"}},
         "in:1: colonne: Cognome ← «Family Name», Nome ← «Given Name», Telefono ← «Phone 1 - Value», Nome intero ← «Name»\n"
         "in:2: cambiato, telefono «+39 06 1234 5678» → «0612345678»\n"
         "karnelio: 1 importati, 0 già presenti, 1 vuoti, 1 cambiati, 0 saltati\n"
         "karnelio: prima non c'era KARNELIO.DAT: per tornare indietro, rm KARNELIO.DAT\n"},
        {"desktop mail program",
         "First Name,Middle Name,Last Name,Business Phone,Home Phone,Mobile Phone\r\n"
         "Gian,Luca,Bassi,,06 5555,\r\nZoë,,Łęcka,,,\r\n", "",
         {{"BASSI", "GIAN\xFFLUCA", "06\xFF" "5555"}, {"LECKA", "ZO\x89", ""}},
         "in:1: colonne: Cognome ← «Last Name», Nome ← «First Name», Secondo nome ← «Middle Name», "
         "Telefono ← «Mobile Phone» «Home Phone» «Business Phone»\n"
         "in:3: cambiato, cognome «Łęcka» → «LECKA»\n"
         "karnelio: 2 importati, 0 già presenti, 0 vuoti, 1 cambiati, 0 saltati\n"
         "karnelio: prima non c'era KARNELIO.DAT: per tornare indietro, rm KARNELIO.DAT\n"},
        {"phone, vCard 2.1 quoted-printable",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Perr=C3=B2;Ugo\r\n"
         "TEL;CELL;PREF:+393331112222\r\nTEL;HOME:0611\r\nEND:VCARD\r\n", "",
         {{"PERR\x95", "UGO", "3331112222"}},
         "in:1: cambiato, telefono «+393331112222» → «3331112222»\n"
         "karnelio: 1 importati, 0 già presenti, 0 vuoti, 1 cambiati, 0 saltati\n"
         "karnelio: prima non c'era KARNELIO.DAT: per tornare indietro, rm KARNELIO.DAT\n"},
        {"told to read CSV, in any case", "Surname,Given,Phone,Note\nRossi,Mario,1,x\n", "--format=CSV", {{"ROSSI", "MARIO", "1"}},
         "in:1: colonne: Cognome ← «Surname», Nome ← «Given», Telefono ← «Phone»; ignorate: «Note»\n"
         "karnelio: 1 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati\n"
         "karnelio: prima non c'era KARNELIO.DAT: per tornare indietro, rm KARNELIO.DAT\n"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        std::filesystem::remove(NOME_DATI);
        Scrivi("in", c.testo);
        tmux::Esito e = Esegui(std::string("--import=in ") + c.opzioni);
        ASSERT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Leggi(NOME_DATI), Digitati("", c.digitati));
        EXPECT_EQ(e.err, c.rapporto);
    }
}

TEST_F(Modi, ImportRefusals) {
    Scrivi(NOME_DATI, File(TRE));
    Scrivi("in.csv", "Cognome,Nome\r\nZANI,ADA\r\n");
    std::string prima = Leggi(NOME_DATI);
    struct Caso {
        const char *nome, *args, *parola, *nel_messaggio;
    } casi[] = {
        {"wrong password", "--import=in.csv", "sole", "parola d'ordine errata"},
        {"no password", "--import=in.csv", "", "parola d'ordine"},
        {"missing input", "--import=manca.csv", nullptr, "manca.csv"},
        {"input that is a directory", "--import=.", nullptr, "non è un file regolare"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        tmux::Esito e = c.parola ? Esegui(c.args, c.parola) : Esegui(c.args);
        EXPECT_EQ(e.stato, 1);
        EXPECT_NE(e.err.find(c.nel_messaggio), std::string::npos) << e.err;
        EXPECT_EQ(Leggi(NOME_DATI), prima);
    }
    // A data file that is not sound is not merged into.
    Scrivi(NOME_DATI, prima + "x");
    tmux::Esito storto = Esegui("--import=in.csv");
    EXPECT_EQ(storto.stato, 1);
    EXPECT_NE(storto.err.find("--repair"), std::string::npos) << storto.err;
    EXPECT_EQ(Leggi(NOME_DATI), prima + "x");
    // The password of the options file, as case-insensitive as the login.
    Scrivi(NOME_DATI, prima);
    ImpostaCodici();
    Scrivi(NOME_OPT, FileOpzioni(1, "ORSO\xFF" "BRUNO"));
    EXPECT_EQ(Esegui("--import=in.csv", Minuscola(PREDEFINITA)).stato, 1);
    tmux::Esito giusta = Esegui("--import=in.csv", "Orso bruno");
    EXPECT_EQ(giusta.stato, 0) << giusta.err;
    EXPECT_EQ(Leggi(NOME_DATI), prima + Byte("ZANI", "ADA", FF10));
}

// Every mode takes the directory lock of the full-screen program.
TEST_F(Modi, RefusedWhileTheDirectoryIsInUse) {
    Scrivi(NOME_DATI, File(TRE));
    Scrivi("in.csv", "ZANI,ADA,1\n");
    int tenuta = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(tenuta, LOCK_EX), 0);
    for (const char *args : {"--export=vcard", "--import=in.csv", "--check", "--repair", "--sync=http://127.0.0.1:9/rubrica/"}) {
        SCOPED_TRACE(args);
        tmux::Esito e = Esegui(args);
        EXPECT_EQ(e.stato, 1);
        EXPECT_EQ(e.err, "karnelio: questa cartella è già in uso da un'altra copia del programma\n");
        EXPECT_TRUE(e.out.empty());
    }
    close(tenuta);
    EXPECT_EQ(Leggi(NOME_DATI), File(TRE));
}

TEST_F(Modi, CheckAndRepairOverDamagedFiles) {
    for (const CasoRiparazione &c : CasiRiparazione()) {
        SCOPED_TRACE(c.nome);
        for (const char *n : {NOME_DATI, NOME_ORIG, NOME_SCARTI}) std::filesystem::remove(n);
        Scrivi(NOME_DATI, c.file);
        tmux::Esito e = Esegui("--check");
        EXPECT_EQ(e.stato, c.stato) << e.out << e.err;
        for (const auto &s : c.nel_rapporto) EXPECT_NE(e.out.find(s), std::string::npos) << s << "\n" << e.out;
        EXPECT_EQ(Leggi(NOME_DATI), c.file);

        // An earlier repair's set-aside bytes stay at the front.
        Scrivi(NOME_SCARTI, "prima|");
        tmux::Esito r = Esegui("--repair");
        EXPECT_EQ(r.stato, 0) << r.out << r.err;
        if (c.riparato.empty() && c.stato == 0) {
            EXPECT_EQ(Leggi(NOME_DATI), c.file);
            EXPECT_FALSE(Esiste(NOME_ORIG));
            EXPECT_NE(r.out.find("niente da riparare"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(Leggi(NOME_DATI), c.riparato);
        EXPECT_EQ(Leggi(NOME_ORIG), c.file);
        EXPECT_NE(r.out.find("originale in " NOME_ORIG "\n"), std::string::npos) << r.out;
        EXPECT_EQ(Leggi(NOME_SCARTI), "prima|" + c.scarti);
        EXPECT_FALSE(Esiste(NOME_TMP));
        EXPECT_EQ(Esegui("--check").stato, 0);
        // A second repair, of another damaged file, keeps the first original
        // and its own under the next free name.
        Scrivi(NOME_DATI, c.file + "#");
        tmux::Esito ancora = Esegui("--repair");
        EXPECT_EQ(ancora.stato, 0) << ancora.err;
        EXPECT_NE(ancora.out.find("originale in " NOME_ORIG ".1\n"), std::string::npos) << ancora.out;
        // Compared whole: a diff of the large file would take gigabytes.
        EXPECT_TRUE(Leggi(NOME_DATI) == c.riparato);
        EXPECT_TRUE(Leggi(NOME_ORIG) == c.file);
        EXPECT_TRUE(Leggi(NOME_ORIG ".1") == c.file + "#");
        EXPECT_TRUE(Leggi(NOME_SCARTI) == "prima|" + c.scarti + c.scarti + "#");
        std::filesystem::remove(NOME_ORIG ".1");
    }
}

// The ceiling, in the test process: a lower one stands for the 35 million records.
TEST_F(Modi, CheckCountsRecordsBeyondTheCeiling) {
    Scrivi(NOME_DATI, File(TRE));
    MAXBLOCCHI = 3;   // room for 2
    testing::internal::CaptureStdout();
    int stato = Controllo();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stato, 1);
    EXPECT_NE(out.find("record oltre il limite di 2: 1"), std::string::npos) << out;
    MAXBLOCCHI = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Controllo(), 0);
    testing::internal::GetCapturedStdout();
}

// What --check must tell of a file, worked out from what a record is: the
// bytes the program writes for what it reads from them, in the order of
// their keys, judged across the records that are not.
std::string RapportoAtteso(const std::string &file, int &stato) {
    std::string r;
    long storti = 0, disordinati = 0, k_prima = 0;
    DATI prima;
    auto Riga = [&r](const char *formato, auto... a) {
        char riga[160];
        snprintf(riga, sizeof riga, formato, a...);
        r += riga;
    };
    const long n = static_cast<long>(file.size() / LUNGREC);
    for (long k = 1; k <= n; ++k) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(file.data()) + (k - 1) * LUNGREC;
        DATI d;
        memset(&d, 0, sizeof d);
        LeggiBloccoMemoria(p, LUNGREC, &d);
        unsigned char scritto[LUNGREC];
        FormattaBlocco(&d, scritto);
        int b = 0;
        while (b < LUNGREC && scritto[b] == p[b]) ++b;
        if (b < LUNGREC) {
            const char *campo = b < INIZIO_CAMPO[1] ? "cognome" : b < INIZIO_CAMPO[2] ? "nome" : b < LUNGREC - 1 ? "telefono" : "spazio finale";
            if (++storti <= 5) Riga("record %ld (byte %ld): non ben formato, nel campo %s al byte %d del record\n", k, (k - 1) * LUNGREC, campo, b + 1);
            continue;
        }
        if (k_prima && ConfrontaChiavi(&prima, &d) > 0 && ++disordinati <= 5) Riga("record %ld e %ld: fuori ordine\n", k_prima, k);
        prima = d, k_prima = k;
    }
    Riga("%s: %ld record", NOME_DATI, n);
    if (file.size() % LUNGREC) Riga(", più %zu byte che non formano un record intero", file.size() % LUNGREC);
    r += "\n";
    if (storti) Riga("record non ben formati: %ld\n", storti);
    if (disordinati) Riga("coppie fuori ordine: %ld\n", disordinati);
    stato = storti || disordinati || file.size() % LUNGREC;
    r += stato ? "il file non è sano (karnelio --repair)\n" : "il file è sano\n";
    return r;
}

// --check tells what the records are, one by one in file order: random files
// of many faults of both kinds, twins, and runs with no well-formed record;
// then one of several of the reading's blocks of about a megabyte, with
// faults on their edges.
TEST_F(Modi, CheckTellsEachRecordInFileOrder) {
    MAXBLOCCHI = 2000000000 / LUNGREC;
    auto Rapporto = [](int &stato) {
        testing::internal::CaptureStdout();
        stato = Controllo();
        return testing::internal::GetCapturedStdout();
    };
    auto Numerato = [](int i) {
        char c[16];
        snprintf(c, sizeof c, "C%06d", i);
        return Byte(c, "N", "1");
    };
    std::string storto = Numerato(0);
    storto[30] = '\n';
    std::mt19937 caso(7);
    long molti = 0, sani = 0;
    for (int f = 0; f < 150; ++f) {
        int n = 1 + static_cast<int>(caso() % 90), malati = static_cast<int>(caso() % 40);
        std::string file;
        for (int i = 0, chiave = 0; i < n; ++i) {
            int r = static_cast<int>(caso() % 100);
            if (r < malati) file += storto;
            else if (r < malati + 3) file += std::string(LUNGREC, static_cast<char>(caso()));
            else file += Numerato(r < malati + 10 ? static_cast<int>(caso() % 50) : (chiave += static_cast<int>(caso() % 2)));
        }
        if (f % 5 == 0) file += "xy";
        Scrivi(NOME_DATI, file);
        int stato, atteso;
        std::string uno = Rapporto(stato), oracolo = RapportoAtteso(file, atteso);
        ASSERT_EQ(uno, oracolo) << testing::PrintToString(file);
        ASSERT_EQ(stato, atteso);
        molti += uno.find("non ben formati: 6") != std::string::npos || uno.find("fuori ordine: 6") != std::string::npos;
        sani += atteso == 0;
    }
    EXPECT_GT(molti, 10);   // files past the faults named one by one
    EXPECT_GT(sani, 0);
    // Bad records and pairs out of order on the edges of the reading's
    // blocks, and elsewhere.
    const int B = 18396;   // records of a block of the reading
    const int N = 3 * B + 30;
    std::vector<std::string> r;
    for (int i = 0; i < N; ++i) r.push_back(Numerato(2 * i + 2));
    for (int b : {N / 3, 2 * N / 3, B, 2 * B}) {
        r[static_cast<size_t>(b - 1)] = Numerato(1);   // out of order with the record before
        r[static_cast<size_t>(b)] = storto;
        r[static_cast<size_t>(b + 2)] = Numerato(0);   // out of order across the bad one
    }
    std::string grande;
    for (const auto &x : r) grande += x;
    Scrivi(NOME_DATI, grande);
    int stato, atteso;
    std::string uno = Rapporto(stato);
    EXPECT_NE(uno.find("record 18395 e 18396: fuori ordine\n"), std::string::npos) << uno;
    EXPECT_NE(uno.find("record 18398 e 18399: fuori ordine\n"), std::string::npos) << uno;
    EXPECT_NE(uno.find("record 18397 (byte 1048572): non ben formato, nel campo nome al byte 31 del record\n"), std::string::npos) << uno;
    EXPECT_NE(uno.find("record non ben formati: 4\ncoppie fuori ordine: 8\n"), std::string::npos) << uno;
    EXPECT_EQ(uno, RapportoAtteso(grande, atteso));
    EXPECT_EQ(stato, 1);
}

TEST_F(Modi, ImportThatWouldNotFitIsRefusedWhole) {
    Scrivi(NOME_DATI, File(TRE));
    Scrivi("in.csv", "Cognome,Nome,Telefono\nZANI,ADA,1\nABATE,UGO,2\n");
    OPZIONI_IMPORT o;
    o.file = "in.csv";
    struct Caso {
        const char *nome;
        int32_t maxblocchi;
        uint64_t libero;
        int stato;
        const char *messaggio;
    } casi[] = {
        {"past the ceiling", 5, 1ull << 40, 1, "archivio pieno"},
        {"no room on the disk", 6, 5 * LUNGREC, 1, "spazio su disco insufficiente"},
        {"just fits", 6, 1ull << 40, 0, "2 importati"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        Scrivi(NOME_DATI, File(TRE));
        MAXBLOCCHI = c.maxblocchi;
        SeamSpazioLibero(c.libero);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Importa(o), c.stato);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.messaggio), std::string::npos) << err;
        if (c.stato) EXPECT_EQ(Leggi(NOME_DATI), File(TRE));
        else EXPECT_EQ(Leggi(NOME_DATI).size(), 5u * LUNGREC);
        EXPECT_FALSE(Esiste(NOME_TMP));
    }
}

// The input is read a block at a time: with blocks of a few bytes every line
// end, fold, soft break, quoted line break and character falls across a
// boundary somewhere, and the import must not change. Nor must it when the
// contacts are taken out of windows of a few bytes.
TEST_F(Modi, ImportReadInSmallBlocksGivesWhatOneBlockGives) {
    struct Caso {
        const char *nome;
        std::string testo;
    } casi[] = {
        {"vCard 2.1, CRLF, BOM, soft breaks",
         "\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Citt=E0=\r\n;Lu=\r\nca\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nEND:VCARD=\r\nb\r\nTEL;PREF:06=\r\n\r\nEND:VCARD\r\n"
         "non una\r\n proprietà\r\nBEGIN:VCARD\r\nN:Senza;Fine\r\nBEGIN:VCARD\r\nN:Rossi;Ada\r\nTEL:1\r\nEND:VCARD\r\n"},
        {"vCard 3.0, LF, folded, no last line end",
         "BEGIN:VCARD\nVERSION:3.0\nN:Bian\n chi;An\n\tna;;;\nFN:x\nTEL;TYPE=cell:1\nTEL;TYPE=pref:\n 0612\nEND:VCARD\n"
         "BEGIN:VCARD\nFN:Pia de Luca\nTEL:+39 333 123 4567\nEND:VCARD\nBEGIN:VCARD\nORG:Ditta\\, Srl\nEND:VCARD"},
        {"vCard 4.0, CRLF cut between CR and LF",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Łukasiewicz;Jan;;;\r\nTEL;VALUE=uri:tel:+39-06-123\r\nEND:VCARD\r\n\r\n"
         "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Kim;Min♥;;;\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Verdi;Luca\r\nEND:VCARD\r\n"},
        {"vCard whose end lines are a soft-broken value, folded, stray, twins across pieces",
         "BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE:Rossi=\r\nEND:VCARD\r\nTEL:5\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:Neri;Ada\r\nEND:VCARD\r\n X\r\nTEL:6\r\nEND:VCARD\r\nEND:VCARD\r\nstray\r\n"
         "BEGIN:VCARD\r\nN:Neri;Ada\r\nTEL:1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Neri;Ada\r\nTEL:1\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:Abate;Ugo\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Neri;Ada\r\nTEL:2\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:Neri;Ada\r\nTEL:1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Zani\r\n"},
        {"vCard cards of the usual shape, and each a step past it",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nn:Rossi;Ada;Maria;;\r\ntel:tel:+39-06;ext=1\r\nTEL:2\r\nend:vcard\r\n"
         "begin:vcard\nFN:  \nFN:Pia  Neri \nORG:Ditta;Reparto\nEND:VCARD\n"
         "BEGIN:VCARD\r\nORG:  ;Solo\r\nORG:Pizzeria da Gino\r\nX-NOTA:a=\r\nTEL:3\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN: ;  ;;;\r\nN:Verdi;Ugo\r\nitem1.TEL:4\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:Bi\tanchi;Ada\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Ne\rri;Ada\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:Rossi,Mario;Ada\r\nTEL:5\\,6\r\nEND:VCARD\r\nBEGIN:VCARD\r\nsenza due punti\r\nN:Zani;Ada\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nBEGIN:VCALENDAR\r\nN:Abate;Ada\r\nEND:VCALENDAR\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\n\r\nN:Conti;Ada\r\nEND:VCARD\r\nBEGIN:VCARD \r\nN:Falsa;Ada\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nX-QUOTED-PRINTABLE:a=\r\nN:Mori;Ada\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Gialli;Ada\r\nEND:VCARD"},
        {"vCard behind a second BOM, told from its start as the whole input tells it",
         "\xEF\xBB\xBF\xEF\xBB\xBF" "BEGIN:VCARD\r\nN:Rossi;Ada\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Neri;Ugo\r\nTEL:1\r\nEND:VCARD\r\n"},
        {"CSV with BOM, semicolons, quoted line breaks",
         "\xEF\xBB\xBF" "Nome;Cognome;Cellulare\r\n\"Anna\r\nMaria\";\"De \"\"Rossi\"\"\";\"333 1\"\r\n\r\n"
         "Città;Perché;06\r\nLuca;Verdi;\"1;2\"\rUgo;Abate;3\n\"aperte;mai\r\nchiuse"},
        {"CSV in Windows-1252, the one byte past UTF-8 at the end",
         "Cognome,Nome,Telefono\r\nCittà,Anna,1\r\nRossi,\"Luca\",2\r\n\"Za\"\"ni\",Ada,3\r\nVerdi,Ugo,4\r\nCitt\xE0,Pia,5"},
        {"CSV, tab-separated, cells trimmed, a name in one column, an organisation alone",
         "Name\tCompany\tPhone 1 - Type\tPhone 1 - Value\tPhone 2 - Type\tPhone 2 - Value\n"
         " Rossi, Mario \t\tWork Fax\t06 1\t* Home\t06 2\nAnna Maria De Luca\tACME\tMobile\t+1 (555) 010-9999\t\t\n"
         "\tPizzeria da Gino\t\t\t\t\nD’Amico\u00A0Anna\t\t\t333 1 ext. 5\t\t3,47E+09\n"},
        {"vCard names in one field, an organisation alone, numbers by kind",
         "BEGIN:VCARD\r\nFN:Rossi, Mario\r\nTEL;TYPE=FAX:1\r\nTEL;TYPE=WORK:2\r\nTEL;TYPE=HOME:3\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nFN:Anna Maria De Luca\r\nTEL;TYPE=FAX,PREF:4\r\nTEL:5\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:;;;;\r\nFN:Pizzeria da Gino\r\nORG:Pizzeria da Gino\r\nTEL;TYPE=CELL:6\r\nTEL;PREF:7\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nFN:Luca Van Der Berg\r\nTEL:8\r\nTEL:9\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Cut Off\r\n"},
        {"LDIF, folded, base64, CRLF",
         "version: 1\r\ndn: cn=Anna Rossi,mail=a@b\r\nobjectclass: top\r\ncn: Anna Rossi\r\ngivenName: Anna\r\n"
         "sn: Ro\r\n ssi\r\ntelephoneNumber: 06 1\r\nmobile: 333 2\r\n\r\n"
         "dn: cn=x\r\ncn:: TmljY29sw7IgRGUgTHVjYQ==\r\nhomePhone: 06 3\r\n\r\n"
         "dn: o=ACME\r\no: ACME\r\nfacsimileTelephoneNumber: 4\r\n"},
        {"abook's own file",
         "# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n\n[0]\nname=Mario Rossi\n"
         "email=m@r\nphone=06 1\nmobile=333 1\n\n[1]\nname=De Luca, Anna\nworkphone=06 2\nfax=3\n"},
        {"UTF-16 little-endian with its BOM",
         "\xFF\xFE" "B\0E\0G\0I\0N\0:\0V\0C\0A\0R\0D\0\r\0\n\0N\0:\0R\0\xF2\0;\0A\0\r\0\n\0"
         "T\0E\0L\0:\0" "1\0\r\0\n\0E\0N\0D\0:\0V\0C\0A\0R\0D\0\r\0\n\0" "B\0E\0G\0I\0N\0:\0V\0C\0A\0R\0D\0\r\0\n\0"
         "N\0:\0\x3D\xD8\x00\xDE;\0\r\0\n\0E\0N\0D\0:\0V\0C\0A\0R\0D\0\r\0\n\0N\0:\0Z\0\r\0\n\0"
         "B\0E\0G\0I\0N\0:\0V\0C\0A\0R\0D\0\n\0N\0:\0Z\0i\0\n\0E\0N\0D\0:\0V\0C\0A\0R\0D\0"s},
        {"UTF-16 big-endian CSV with its BOM",
         "\xFE\xFF\0N\0o\0m\0e\0;\0C\0o\0g\0n\0o\0m\0e\0\n\0A\0n\0n\0a\0;\0F\0a\0b\0b\0r\0\xEC\0\n\0U\0g\0o\0;\0N\0e\0r\0i"s},
    };
    MAXBLOCCHI = 2000000000 / LUNGREC;
    OPZIONI_IMPORT o;
    o.file = "in";
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        Scrivi("in", c.testo);
        std::string dati, rapporto;
        int primo = 0;
        struct Lettura {
            size_t blocco;
            size_t pezzo;
        };
        std::vector<Lettura> letture = {{size_t{1} << 20, size_t{1} << 20}};
        for (size_t blocco : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{13}}) letture.push_back({blocco, 1});
        for (size_t pezzo : {size_t{9}, size_t{40}, size_t{100}})
            for (size_t blocco : {size_t{1} << 20, size_t{7}}) letture.push_back({blocco, pezzo});
        for (const Lettura &x : letture) {
            size_t blocco = x.blocco;
            SCOPED_TRACE(testing::Message() << blocco << " " << x.pezzo);
            std::filesystem::remove(NOME_DATI);
            o.blocco = blocco, o.pezzo = x.pezzo;
            testing::internal::CaptureStderr();
            int stato = Importa(o);
            std::string err = testing::internal::GetCapturedStderr();
            if (&x == &letture[0]) {
                dati = Leggi(NOME_DATI), rapporto = err, primo = stato;
                EXPECT_GE(dati.size(), 2u * LUNGREC) << err;
                continue;
            }
            EXPECT_EQ(Leggi(NOME_DATI), dati);
            EXPECT_EQ(err, rapporto);
            EXPECT_EQ(stato, primo);
        }
    }
}

// A large input read in many windows gives the bytes and the report that
// one window gives: twins and repeats spread over the windows, changed and
// skipped contacts, records past several of the blocks written at a time.
TEST_F(Modi, ImportInManyWindowsGivesWhatOneGives) {
    std::string vcf;
    const char *cognomi[] = {"Rossi", "Bianchi", "Łukasiewicz", "Neri", "De Luca", "Abbracciavento-Castellani"};
    for (int i = 0; i < 100000; ++i) {
        int k = (i * 7919) % 100000 % 87300;   // 12700 contacts given twice
        vcf += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + std::string(cognomi[k % 6]) + std::to_string(k / 60) + ";N" +
               std::to_string(k % 3) + ";;;\r\nTEL:" + std::to_string(k % 50) + "\r\nEND:VCARD\r\n";
    }
    Scrivi("in.vcf", vcf);
    MAXBLOCCHI = 2000000000 / LUNGREC;
    OPZIONI_IMPORT o;
    o.file = "in.vcf";
    std::string dati, rapporto;
    for (size_t pezzo : {size_t{64} << 20, size_t{1} << 16}) {
        SCOPED_TRACE(pezzo);
        std::filesystem::remove(NOME_DATI);
        o.pezzo = pezzo;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Importa(o), 1);   // the surnames too long are skipped
        std::string err = testing::internal::GetCapturedStderr();
        if (pezzo > vcf.size()) {
            dati = Leggi(NOME_DATI), rapporto = err;
            EXPECT_GT(dati.size(), 3u * (1u << 20));
            EXPECT_NE(err.find(" 10584 già presenti"), std::string::npos) << err.substr(err.rfind("karnelio:"));
            EXPECT_NE(err.find("in.vcf:6: saltato"), std::string::npos) << err.substr(0, 500);
            continue;
        }
        // Compared whole, not printed: megabytes apart.
        std::string ora = Leggi(NOME_DATI);
        EXPECT_TRUE(ora == dati) << ora.size() << " bytes, not the " << dati.size() << " of one window";
        EXPECT_TRUE(err == rapporto) << err.size() << " bytes of report, not the " << rapporto.size() << " of one window";
    }
}

// The progress line of a long import: on a terminal it shows how far the
// input has been read and is wiped before the report; with standard error
// elsewhere it never appears. The import is stopped for over a second while
// it reads, so that it lasts that long whatever the machine.
TEST_F(Modi, ImportProgressOnlyOnATerminalAndWipedBeforeTheReport) {
    std::string vcf;
    const int N = 200000;
    for (int i = 0; i < N; ++i)
        vcf += "BEGIN:VCARD\r\nN:Città" + std::to_string(i) + ";Niccolò;;;\r\nTEL:" + std::to_string(i) + "\r\nEND:VCARD\r\n";
    Scrivi("grande.vcf", vcf);
    Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
    const std::string totali = "karnelio: " + std::to_string(N) + " importati";
    for (int terminale : {1, 0}) {
        SCOPED_TRACE(terminale);
        std::filesystem::remove(NOME_DATI);
        std::filesystem::remove("err");
        tmux::Tmux t("cd " + tmux::Quota(cartella_.string()) + " && " + tmux::Quota(PROGRAMMA) +
                     " --import=grande.vcf --password-fd=3 3<parola" + (terminale ? "" : " 2>err") + "; echo FINE $?; exec sleep 600");
        ASSERT_TRUE(t.Avviato());
        t.RegistraUscita();
        pid_t pid = tmux::Figlio(t.Processo());
        ASSERT_GT(pid, 0);
        // Stopped once it holds the input open, that is while it reads.
        auto Legge = [&] {
            std::error_code ec;
            for (const auto &f : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
                if (std::filesystem::read_symlink(f.path(), ec).filename() == "grande.vcf") return true;
            return false;
        };
        int visto = 0;
        for (int i = 0; i < 20000 && !(visto = Legge()); ++i) usleep(200);
        ASSERT_TRUE(visto);
        kill(pid, SIGSTOP);
        usleep(1200000);
        kill(pid, SIGCONT);
        ASSERT_TRUE(t.Attendi("FINE", 60000)) << t.Schermo() << "\n---\n" << t.Uscita() << "\n---\n" << Leggi("err");
        std::string uscita = t.Uscita(), schermo = t.Schermo();
        EXPECT_NE(schermo.find("FINE 0"), std::string::npos) << schermo;
        EXPECT_EQ(schermo.find("letto il"), std::string::npos) << schermo;
        if (terminale) {
            size_t riga = uscita.rfind("\rkarnelio: letto il "), fine = uscita.find(totali);
            ASSERT_NE(riga, std::string::npos) << uscita;
            EXPECT_NE(uscita.find("% del file", riga), std::string::npos) << uscita;
            // Wiped, and the report begins on a clean line.
            EXPECT_NE(uscita.find("\r\033[K" + totali, riga), std::string::npos) << uscita.substr(riga);
            EXPECT_LT(riga, fine);
            EXPECT_NE(schermo.find(totali), std::string::npos) << schermo << "\n---\n" << uscita.substr(riga);
        } else {
            std::string err = Leggi("err");
            EXPECT_EQ(err, totali + ", 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati\n"
                           "karnelio: prima non c'era KARNELIO.DAT: per tornare indietro, rm KARNELIO.DAT\n");
            EXPECT_EQ(uscita.find("letto il"), std::string::npos) << uscita;
        }
        EXPECT_EQ(Leggi(NOME_DATI).size(), static_cast<size_t>(N) * LUNGREC);
    }
}

// Without --password-fd the password is asked on the terminal, without echo,
// three attempts, and the terminal modes are given back.
TEST(ModiTerminale, PasswordAskedWithoutEchoThreeAttempts) {
    struct Caso {
        std::vector<std::string> battute;
        const char *fine;
        const char *testo;
    } casi[] = {
        {{"sbagliata", Minuscola(PREDEFINITA)}, "FINE 0 MODI-RIPRISTINATI", "il file è sano"},
        {{"uno", "due", "tre"}, "FINE 1 MODI-RIPRISTINATI", "karnelio: accesso negato"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.fine);
        tmux::Tmux t("s=$(stty -g); " + tmux::Quota(PROGRAMMA) +
                     " --check; r=$?; [ \"$(stty -g)\" = \"$s\" ] && m=MODI-RIPRISTINATI; echo FINE $r $m; exec sleep 600");
        ASSERT_TRUE(t.Avviato());
        for (size_t i = 0; i < c.battute.size(); ++i) {
            ASSERT_TRUE(Finche([&] {
                std::string s = t.Schermo();
                size_t n = 0;
                for (size_t p = s.find("Parola d'ordine:"); p != std::string::npos; p = s.find("Parola d'ordine:", p + 1)) ++n;
                return n == i + 1;
            })) << t.Schermo();
            t.Scrivi(c.battute[i]);
            t.Tasti({"Enter"});
        }
        ASSERT_TRUE(t.Attendi("FINE")) << t.Schermo();
        std::string s = t.Schermo();
        EXPECT_NE(s.find(c.fine), std::string::npos) << s;
        EXPECT_NE(s.find(c.testo), std::string::npos) << s;
        for (const auto &b : c.battute) EXPECT_EQ(s.find(b), std::string::npos) << b << " shown:\n" << s;
    }
}

// A SIGKILL at any moment of a large import leaves the old file or the new one.
TEST_F(Modi, KilledImportLeavesTheOldOrTheNewFile) {
    std::string vcf;
    for (int i = 0; i < 60000; ++i)
        vcf += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Cognome" + std::to_string(i * 7919 % 60000) + ";Nome;;;\r\nTEL:" +
               std::to_string(i) + "\r\nEND:VCARD\r\n";
    Scrivi("grande.vcf", vcf);
    const std::string vecchio = File(TRE);
    Scrivi(NOME_DATI, vecchio);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Esegui("--import=grande.vcf").stato, 0);
    // The kills fall anywhere in a run as long as this one.
    auto durata = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    const std::string nuovo = Leggi(NOME_DATI);
    ASSERT_EQ(nuovo.size(), (60000u + 3u) * LUNGREC);
    Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
    std::mt19937 caso(12);
    int vecchi = 0, nuovi = 0;
    for (int prova = 0; prova < 12; ++prova) {
        Scrivi(NOME_DATI, vecchio);
        pid_t pid = fork();
        if (pid == 0) {
            int h = open("parola", O_RDONLY);
            dup2(h, 3);
            int nulla = open("/dev/null", O_WRONLY);
            dup2(nulla, 2);
            execl(PROGRAMMA.c_str(), PROGRAMMA.c_str(), "--import=grande.vcf", "--password-fd=3", static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(0, durata)(caso)));
        kill(pid, SIGKILL);
        int st;
        waitpid(pid, &st, 0);
        std::string ora = Leggi(NOME_DATI);
        ASSERT_TRUE(ora == vecchio || ora == nuovo) << prova << ": " << ora.size() << " bytes";
        (ora == vecchio ? vecchi : nuovi)++;
    }
    // Both ends were seen: the kills did land during the work.
    EXPECT_GT(vecchi, 0);
    RecordProperty("vecchi", vecchi);
    RecordProperty("nuovi", nuovi);
}

// The report quotes bytes of the input (an unknown charset's name, a
// character no field can hold): a NUL there must not cut its line short,
// nor may a control character reach the terminal. Each is shown as its picture.
TEST_F(Modi, ImportReportShowsControlCharactersOfTheInputAsPictures) {
    const char testo[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nN;CHARSET=A\0\x1B[2J\x7F:Rossi;Mario;;;\r\nFN:Mario Rossi\r\nEND:VCARD\r\n"
                         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ro\x01ssi;Anna;;;\r\nEND:VCARD\r\n";
    Scrivi("rubrica.vcf", std::string(testo, sizeof testo - 1));
    tmux::Esito e = Esegui("--import=rubrica.vcf");
    EXPECT_EQ(e.stato, 1) << e.err;   // one skipped
    EXPECT_NE(e.err.find(":3: N ignorato, codifica A\u2400\u241B[2J\u2421 sconosciuta\n"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find(":6: saltato, cognome carattere «\u2401» non rappresentabile\n"), std::string::npos) << e.err;
    EXPECT_EQ(Righe(e.err), 4) << e.err;
    EXPECT_EQ(std::count_if(e.err.begin(), e.err.end(), [](unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7F; }), 0)
        << e.err;
}
