// Contacts as they really come, imported by build/karnelio as a user runs
// it: the files of the real tools where Debian has them, a table of awkward
// inputs with the records they leave and every line of their report, and
// what is refused whole.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "archivio.h"
#include "modi/modi.h"
#include "store/guasti.h"
#include "impostazioni.h"
#include "tmux.h"

namespace {

using namespace std::string_literals;

const std::string PROGRAMMA = KARNELIO_BIN;
// Last line of the report when the import made the data file; INDIETRO below takes its place when
// there was one to keep. The tests compare them as whole lines, so any change of wording in the
// program has to be made here too.
const std::string INDIETRO_NUOVO = "karnelio: prima non c'era KARNELIO.DAT: per tornare indietro, rm KARNELIO.DAT";
const std::string INDIETRO =
    "karnelio: il file di prima è in KARNELIO.DAT.PRIMA: per tornare indietro, mv KARNELIO.DAT.PRIMA KARNELIO.DAT";

// Runs the built program in cartella_ on files laid there with Scrivi. The tests also remove and
// stat files by bare name, so the test's current directory has to be cartella_ as well.
class Sorgenti : public Archivio {
protected:
    // Writes the password file anew at each call and hands it over on descriptor 3, which leaves
    // standard input free. args goes to the shell unquoted, so one string can carry several
    // options; a value with spaces or shell characters would need its own quoting.
    tmux::Esito Esegui(const std::string &args) {
        Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
        return tmux::Esegui({"sh", "-c", tmux::Quota(PROGRAMMA) + " " + args + " --password-fd=3 3<parola"},
                            cartella_.string());
    }
};

// A record as typed, in its stored form: upper case, spaces as the filler,
// a blank field a full run of it.
Terna Typed(const std::string &cognome, const std::string &nome, const std::string &tel) {
    // w counts for a blank field alone, which becomes w bytes of 0xFF: Typed("UGO", "", "") has 20
    // of them as its name and 10 as its number. Other text goes through Memorizzato without a
    // width.
    auto C = [](const std::string &s, size_t w) { return s.empty() ? std::string(w, '\xFF') : Memorizzato(s); };
    return {C(cognome, 20), C(nome, 20), C(tel, 10)};
}

// The data file those records make, in key order (input order among equals).
std::string Libro(std::vector<Terna> r) {
    // The sort must be stable: records that compare equal keep their input order, and a plain sort
    // could swap them and fail a correct file.
    std::stable_sort(r.begin(), r.end(), [](const Terna &a, const Terna &b) { return verifica::Confronta(a, b) < 0; });
    return verifica::Unisci(r);
}

// A final line end adds no empty line, while an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines.
std::vector<std::string> Righe(const std::string &s) {
    std::vector<std::string> r;
    for (size_t i = 0; i < s.size();) {
        size_t f = s.find('\n', i);
        // A last line without its line end is still taken, up to the end of the text.
        if (f == std::string::npos) f = s.size();
        r.push_back(s.substr(i, f - i));
        i = f + 1;
    }
    return r;
}

}  // namespace

// Neither a vCard, nor LDIF, nor abook's file, nor a CSV with a header we
// know: one line saying what it looks like, status 1, nothing written.
TEST_F(Sorgenti, WhatIsNoAddressBookIsRefusedWhole) {
    // The seed is fixed and the standard defines this generator's sequence, so each run tries the
    // same bytes and a failure can be repeated.
    std::mt19937 caso(21);
    std::string casuale;
    // 1 << 20 is 1048576 bytes, each the low eight bits of one draw.
    for (int i = 0; i < (1 << 20); ++i) casuale += static_cast<char>(caso());
    struct Caso {
        const char *nome;
        // riga is the whole of standard error but its line end. A report of columns or a way back
        // printed beside the refusal would therefore fail the case too.
        std::string testo, opzioni, riga;
    } casi[] = {
        {"random bytes", casuale, "", "karnelio: in: sembra un file binario, non una rubrica; nessun contatto importato"},
        {"a CSV whose header names no column we read", "x,y,z\r\nRossi,Mario,1\r\n", "",
         "karnelio: in: non è vCard, LDIF né il file di abook, e la prima riga non è un'intestazione CSV che conosco: "
         "«x,y,z»; nessun contatto importato"},
        {"a CSV without a header", "Rossi,Mario,0612\r\nBianchi,Anna,1\r\n", "",
         "karnelio: in: non è vCard, LDIF né il file di abook, e la prima riga non è un'intestazione CSV che conosco: "
         "«Rossi,Mario,0612»; nessun contatto importato"},
        {"told it is CSV, without a header", "Rossi,Mario,0612\r\n", "--format=csv",
         "karnelio: in: non è vCard, LDIF né il file di abook, e la prima riga non è un'intestazione CSV che conosco: "
         "«Rossi,Mario,0612»; nessun contatto importato"},
        {"told it is CSV, a vCard", "BEGIN:VCARD\r\nN:Rossi;Mario\r\nEND:VCARD\r\n", "--format=Csv",
         "karnelio: in: la prima riga non è un'intestazione CSV che conosco; nessun contatto importato"},
        {"an empty file", "", "", "karnelio: in: è vuoto; nessun contatto importato"},
        {"blank lines only", "\r\n \r\n\t\n", "", "karnelio: in: è vuoto; nessun contatto importato"},
        {"a text", "Caro Mario,\nti scrivo per dirti che il numero di Anna è 06 1234.\n", "",
         "karnelio: in: non è vCard, LDIF né il file di abook, e la prima riga non è un'intestazione CSV che conosco: "
         "«Caro Mario,»; nessun contatto importato"},
        {"a header line too long to be one", std::string(100000, ';') + "\r\nRossi;Ada;1\r\n", "",
         "karnelio: in: non è vCard, LDIF né il file di abook, e la prima riga non è un'intestazione CSV che conosco: "
         "«;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;…»; nessun contatto importato"},
    };
    // A valid book to start from, so that a refused import can be seen to leave existing contacts
    // as they were, as well as to create no file where there was none.
    const std::string libro = Libro({Typed("Bianchi", "Anna", "0612")});
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        for (int esiste : {0, 1}) {
            // Clears what an earlier round laid down or a failed one left, so that a file found
            // below was made by the run under test.
            for (const char *n : {NOME_DATI, NOME_DATI ".PRIMA", NOME_TMP}) std::filesystem::remove(n);
            if (esiste) Scrivi(NOME_DATI, libro);
            Scrivi("in", c.testo);
            // The trial goes first and the real run follows on the same files without a reset,
            // since neither may write. Both must give the same status and the same line.
            for (const char *prova : {"", " --dry-run"}) {
                tmux::Esito e = Esegui("--import=in " + c.opzioni + prova);
                EXPECT_EQ(e.stato, 1);
                EXPECT_EQ(e.err, c.riga + "\n");
                EXPECT_EQ(Esiste(NOME_DATI), esiste != 0);
                if (esiste) {
                    EXPECT_EQ(Leggi(NOME_DATI), libro);
                }
                EXPECT_FALSE(Esiste(NOME_DATI ".PRIMA"));
                EXPECT_FALSE(Esiste(NOME_TMP));
            }
        }
    }
}

// Each rule on the inputs that show it, in each format it touches: the
// records the import leaves in an empty book and every line of its report.
TEST_F(Sorgenti, EachRuleOnItsInputs) {
    // Each case starts from no data file and is independent of the others. The blocks of the table
    // follow the rules: how a name is split, which columns and numbers are taken, what is done to
    // a number, and which formats and encodings are read.
    struct Caso {
        const char *nome;
        // testo is a std::string because the UTF-16 case holds zero bytes: its literal carries the
        // s suffix, which keeps the full length, where a plain C string would end at the first
        // zero.
        std::string testo, opzioni;
        // 1 when a contact was skipped, even though the others came in: the card cut off by the
        // end of the file gives 1 and Rossi's card before it is still in the book.
        int stato;
        // One number is kept per contact. In the case of the ignored columns, Ada has work 06 1,
        // home 06 2 and mobile 333 3 and keeps 333 3; Ugo, without a mobile, keeps home 06 5; the
        // firm has just work 06 6. A fax is taken when nothing better is there, and a preferred
        // number goes ahead of a mobile.
        std::vector<Terna> libro;
        std::vector<std::string> rapporto;   // but the last line, on how to go back
    } casi[] = {
        // Names as people write them.
        {"an apostrophe as phones and web services type it, in N and in FN",
         "BEGIN:VCARD\r\nN:D’Amico;Anna;;;\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Luca D‘Angelo\r\nEND:VCARD\r\n", "", 0,
         {Typed("D'AMICO", "ANNA", ""), Typed("D'ANGELO", "LUCA", "")},
         {"in:1: cambiato, cognome «D’Amico» → «D'AMICO»", "in:4: cambiato, cognome «D‘Angelo» → «D'ANGELO»",
          "karnelio: 2 importati, 0 già presenti, 0 vuoti, 2 cambiati, 0 saltati"}},
        {"typographic punctuation in a CSV, quotes, dashes, an ellipsis, a non-breaking space",
         "Cognome;Nome;Telefono\r\n“Gino” Rossi–Bianchi;Anna…;06\u00A01234\r\n", "", 0,
         {Typed("\"GINO\" ROSSI-BIANCHI", "ANNA...", "06 1234")},
         {"in:1: colonne: Cognome ← «Cognome», Nome ← «Nome», Telefono ← «Telefono»",
          "in:2: cambiato, cognome «“Gino” Rossi–Bianchi» → «\"GINO\" ROSSI-BIANCHI»; nome «Anna…» → «ANNA...»",
          "karnelio: 1 importati, 0 già presenti, 0 vuoti, 1 cambiati, 0 saltati"}},
        {"an organisation alone, whole, in vCard",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Pizzeria da Gino\r\nORG:Pizzeria da Gino\r\nTEL:081 1\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nORG:Idraulica Neri;Ufficio\r\nEND:VCARD\r\n", "", 0,
         {Typed("PIZZERIA DA GINO", "", "081 1"), Typed("IDRAULICA NERI", "", "")},
         {"karnelio: 2 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        {"an organisation alone in a web service's CSV",
         "Name,Given Name,Family Name,Organization Name,Phone 1 - Type,Phone 1 - Value\r\n"
         "Pizzeria da Gino,,,Pizzeria da Gino,Work,081 1\r\n,,,Bar Sport,,\r\n", "", 0,
         {Typed("PIZZERIA DA GINO", "", "081 1"), Typed("BAR SPORT", "", "")},
         {"in:1: colonne: Cognome ← «Family Name», Nome ← «Given Name», Telefono ← «Phone 1 - Value», "
          "Nome intero ← «Name», Ditta ← «Organization Name»",
          "karnelio: 2 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        {"a name in one field: by its comma, else the last word with its particles",
         "BEGIN:VCARD\r\nFN:Rossi, Mario\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Anna Maria De Luca\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nFN:Pia della Valle\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Ugo\r\nEND:VCARD\r\n", "", 0,
         {Typed("ROSSI", "MARIO", ""), Typed("DE LUCA", "ANNA MARIA", ""), Typed("DELLA VALLE", "PIA", ""),
          Typed("UGO", "", "")},
         {"karnelio: 4 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        {"CSV cells trimmed of their spaces, a tab-separated header",
         "Last Name\tFirst Name\tMobile Phone\r\n  Rossi \t Mario\t 333 1 \r\n", "", 0, {Typed("ROSSI", "MARIO", "333 1")},
         {"in:1: colonne: Cognome ← «Last Name», Nome ← «First Name», Telefono ← «Mobile Phone»",
          "karnelio: 1 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        // Every column accounted for.
        {"the columns that were ignored",
         "First,Last,Organization Name,Work Phone,Telefono casa,Mobile Number,E-mail\r\nAda,Neri,ACME,06 1,06 2,333 3,a@b\r\n"
         "Ugo,Bassi,,06 4,06 5,,\r\n,,ACME,06 6,,,\r\n", "", 0,
         {Typed("NERI", "ADA", "333 3"), Typed("BASSI", "UGO", "06 5"), Typed("ACME", "", "06 6")},
         {"in:1: colonne: Cognome ← «Last», Nome ← «First», Telefono ← «Mobile Number» «Telefono casa» «Work Phone», "
          "Ditta ← «Organization Name»; ignorate: «E-mail»",
          "karnelio: 3 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        {"Italian columns",
         "Nome;Cognome;Azienda;Telefono ufficio;Cellulare\r\nAnna;Rossi;;06 1;333 2\r\n;;Bar Sport;06 3;\r\n", "", 0,
         {Typed("ROSSI", "ANNA", "333 2"), Typed("BAR SPORT", "", "06 3")},
         {"in:1: colonne: Cognome ← «Cognome», Nome ← «Nome», Telefono ← «Cellulare» «Telefono ufficio», Ditta ← «Azienda»",
          "karnelio: 2 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        {"one phone priority in vCard: a fax listed first, a preferred one, a pager",
         "BEGIN:VCARD\r\nN:Rossi;Ada\r\nTEL;TYPE=FAX:06 9\r\nTEL;TYPE=WORK:06 1\r\nTEL;TYPE=HOME:06 2\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:Neri;Ugo\r\nTEL;TYPE=CELL:333 1\r\nTEL;TYPE=HOME,PREF:06 3\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:Zani;Pia\r\nTEL;TYPE=PAGER:1\r\nTEL;TYPE=FAX,PREF:2\r\nEND:VCARD\r\n", "", 0,
         {Typed("ROSSI", "ADA", "06 2"), Typed("NERI", "UGO", "06 3"), Typed("ZANI", "PIA", "2")},
         {"karnelio: 3 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        {"one phone priority in a web service's CSV, its kinds in the row",
         "Given Name,Family Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value\r\n"
         "Ada,Rossi,Work Fax,06 9,Home,06 2\r\nUgo,Neri,Mobile,333 1,* Work,06 3\r\n", "", 0,
         {Typed("ROSSI", "ADA", "06 2"), Typed("NERI", "UGO", "06 3")},
         {"in:1: colonne: Cognome ← «Family Name», Nome ← «Given Name», Telefono ← «Phone 1 - Value» «Phone 2 - Value»",
          "karnelio: 2 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        // Numbers that are numbers.
        {"an extension dropped, a number that is none left out, one too long never cut",
         "BEGIN:VCARD\r\nN:Rossi;Ada\r\nTEL:06 1234 int. 5\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Neri;Ugo\r\nTEL:3,47E+09\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:Bassi;Pia\r\nTEL:+1 (555) 010-9999\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Zani;Eva\r\nTEL:casa\r\nEND:VCARD\r\n",
         "--truncate", 0,
         {Typed("ROSSI", "ADA", "06 1234"), Typed("NERI", "UGO", ""), Typed("BASSI", "PIA", ""), Typed("ZANI", "EVA", "")},
         {"in:1: cambiato, telefono «06 1234 int. 5» → «06 1234» (interno tolto)",
          "in:5: cambiato, telefono «3,47E+09» lasciato fuori (non è un numero)",
          "in:9: cambiato, telefono «+1 (555) 010-9999» lasciato fuori (più lungo di 10 caratteri)",
          "in:13: cambiato, telefono «casa» lasciato fuori (non è un numero)",
          "karnelio: 4 importati, 0 già presenti, 0 vuoti, 4 cambiati, 0 saltati"}},
        {"--truncate cuts names only, and the report shows the whole stored result",
         "Cognome,Nome,Telefono\r\nAbbracciavento-Castellani,Wałęsa,06 1\r\n", "--truncate", 0,
         {Typed("ABBRACCIAVENTO-CASTE", "WALESA", "06 1")},
         {"in:1: colonne: Cognome ← «Cognome», Nome ← «Nome», Telefono ← «Telefono»",
          "in:2: cambiato, cognome «Abbracciavento-Castellani» → «ABBRACCIAVENTO-CASTE» (tagliato a 20 caratteri); "
          "nome «Wałęsa» → «WALESA»",
          "karnelio: 1 importati, 0 già presenti, 0 vuoti, 1 cambiati, 0 saltati"}},
        {"a card the end of the file cuts off",
         "BEGIN:VCARD\r\nN:Rossi;Ada\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Neri;Ugo\r\nTEL:06 1\r\n", "", 1,
         {Typed("ROSSI", "ADA", "")},
         {"in:4: vCard senza END:VCARD, tagliata dalla fine del file: saltata",
          "karnelio: 1 importati, 0 già presenti, 0 vuoti, 0 cambiati, 1 saltati"}},
        // Two more sources.
        {"LDIF as mail programs write it: folded, base64, cn without sn, an organisation",
         "version: 1\r\n\r\ndn: cn=Anna Rossi,mail=anna@esempio.it\r\nobjectclass: top\r\nobjectclass: person\r\n"
         "cn: Anna Rossi\r\ngivenName: Anna\r\nsn: Ros\r\n si\r\ntelephoneNumber: 06 1\r\nmobile: 333 2\r\n\r\n"
         "dn:: Y249TmljY29sw7IgRGUgTHVjYQ==\r\ncn:: TmljY29sw7IgRGUgTHVjYQ==\r\nhomePhone: 06 3\r\n"
         "facsimileTelephoneNumber: 06 4\r\n\r\ndn: o=ACME\r\no: ACME\r\nfacsimileTelephoneNumber: 06 5\r\n"
         "jpegPhoto:: " + std::string(100000, 'Q') + "\r\n",
         "", 0, {Typed("ROSSI", "ANNA", "333 2"), Typed("DE LUCA", "NICCOL\x95", "06 3"), Typed("ACME", "", "06 5")},
         {"karnelio: 3 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        {"LDIF named in capitals", "dn: cn=Ugo Neri\nCN: Ugo Neri\nTELEPHONENUMBER: 1\n", "--format=LDIF", 0,
         {Typed("NERI", "UGO", "1")}, {"karnelio: 1 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        {"abook's own file",
         "# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n\n[0]\nname=Mario Rossi\nemail=m@r.it\n"
         "phone=06 1\nworkphone=06 2\nmobile=333 3\n\n[1]\nname=De Luca, Anna\nworkphone=06 4\nfax=06 5\n\n[2]\nname=Bar Sport\n",
         "", 0, {Typed("ROSSI", "MARIO", "333 3"), Typed("DE LUCA", "ANNA", "06 4"), Typed("SPORT", "BAR", "")},
         {"karnelio: 3 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
        // Nothing junk: the encodings a file comes in.
        {"UTF-16 with its byte-order mark, as a spreadsheet saves it",
         "\xFF\xFE" "C\0o\0g\0n\0o\0m\0e\0\t\0N\0o\0m\0e\0\r\0\n\0F\0a\0b\0b\0r\0\xEC\0\t\0U\0g\0o\0\r\0\n\0"s, "", 0,
         {Typed("FABBR\x8D", "UGO", "")},
         {"in:1: colonne: Cognome ← «Cognome», Nome ← «Nome»", "karnelio: 1 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati"}},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        // Without this the contacts of the previous case would stay in the book, and the report
        // would end with INDIETRO instead of the line added below.
        std::filesystem::remove(NOME_DATI);
        Scrivi("in", c.testo);
        tmux::Esito e = Esegui("--import=in " + c.opzioni);
        EXPECT_EQ(e.stato, c.stato) << e.err;
        // Checked for status 1 as well: a skipped contact must not keep the good ones out.
        EXPECT_EQ(Leggi(NOME_DATI), Libro(c.libro));
        // The way back closes each report here, so the table leaves it out and it is added once
        // for all cases.
        std::vector<std::string> atteso = c.rapporto;
        atteso.push_back(INDIETRO_NUOVO);
        EXPECT_EQ(Righe(e.err), atteso) << e.err;
    }
}

// The status says whether every contact came in: a repeated import
// succeeds, one that skipped any does not, and a dry run says the same.
TEST_F(Sorgenti, StatusZeroWhenEveryContactIsThereOneWhenAnyIsSkipped) {
    Scrivi("buono.csv", "Cognome,Nome\r\nRossi,Ada\r\nNeri,Ugo\r\n");
    // Rossi is in both files, so the second one shows a contact already present and a skipped one
    // in the same run.
    Scrivi("cattivo.csv", "Cognome,Nome\r\nRossi,Ada\r\nKim,Min♥\r\n");
    // The steps share one book and must stay in this order. The first trial finds 2 to import and
    // writes nothing, so the real import still counts 2; after it the same file gives 0 imported
    // and 2 already present. The bad file then finds Rossi present and skips Kim, which turns the
    // status to 1.
    struct Passo {
        const char *args;
        int stato;
        // A part of the report to look for, not a whole line, so the column lines around it do not
        // matter.
        const char *totali;
    } passi[] = {
        {"--import=buono.csv --dry-run", 0, "prova, nulla scritto: 2 importati"},
        {"--import=buono.csv", 0, "karnelio: 2 importati"},
        {"--import=buono.csv", 0, "nulla da scrivere: 0 importati, 2 già presenti"},
        {"--import=buono.csv --dry-run", 0, "prova, nulla scritto: 0 importati, 2 già presenti"},
        {"--import=cattivo.csv --dry-run", 1, "1 saltati"},
        {"--import=cattivo.csv", 1, "0 importati, 1 già presenti, 0 vuoti, 0 cambiati, 1 saltati"},
    };
    for (const auto &p : passi) {
        SCOPED_TRACE(p.args);
        tmux::Esito e = Esegui(p.args);
        EXPECT_EQ(e.stato, p.stato) << e.err;
        EXPECT_NE(e.err.find(p.totali), std::string::npos) << e.err;
    }
    // The book after all six steps: what the one successful import of new contacts wrote, with
    // nothing doubled by the repeats and nothing added by the bad file.
    EXPECT_EQ(Leggi(NOME_DATI), Libro({Typed("ROSSI", "ADA", ""), Typed("NERI", "UGO", "")}));
}

// The file an import replaced stays beside it until the next one, and the
// way back the report gives leads to it.
TEST_F(Sorgenti, TheFileAnImportReplacedIsKeptAndTheWayBackTold) {
    const std::string primo = Libro({Typed("BIANCHI", "ANNA", "0612")});
    Scrivi(NOME_DATI, primo);
    Scrivi("uno.csv", "Cognome,Nome\r\nRossi,Ada\r\n");
    Scrivi("due.csv", "Cognome,Nome\r\nNeri,Ugo\r\n");
    tmux::Esito e = Esegui("--import=uno.csv");
    ASSERT_EQ(e.stato, 0) << e.err;
    // There was a data file before this import, so the last line must name the kept copy and not
    // tell the user to remove the book.
    EXPECT_EQ(Righe(e.err).back(), INDIETRO);
    EXPECT_EQ(Leggi(NOME_DATI ".PRIMA"), primo);
    // Read back now because the next import should move exactly these bytes to the kept file.
    const std::string secondo = Leggi(NOME_DATI);
    EXPECT_EQ(secondo, Libro({Typed("BIANCHI", "ANNA", "0612"), Typed("ROSSI", "ADA", "")}));
    // Its mode is the data file's.
    struct stat a, b;
    ASSERT_EQ(stat(NOME_DATI, &a), 0);
    ASSERT_EQ(stat(NOME_DATI ".PRIMA", &b), 0);
    // 07777 keeps the permission, set-id and sticky bits and drops the file type.
    EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777);
    // The next import replaces it; nothing written leaves it alone.
    ASSERT_EQ(Esegui("--import=due.csv").stato, 0);
    // One generation is kept: the book with Rossi has taken the place of the first one, which is
    // now gone.
    EXPECT_EQ(Leggi(NOME_DATI ".PRIMA"), secondo);
    // Neri is already in the book, so this run writes nothing. Were the kept file renewed all the
    // same, it would hold the current book and the way back would lead nowhere.
    ASSERT_EQ(Esegui("--import=due.csv").stato, 0);
    EXPECT_EQ(Leggi(NOME_DATI ".PRIMA"), secondo);
    // Going back as told.
    tmux::Esito indietro = tmux::Esegui({"sh", "-c", "mv KARNELIO.DAT.PRIMA KARNELIO.DAT"}, cartella_.string());
    ASSERT_EQ(indietro.stato, 0);
    EXPECT_EQ(Leggi(NOME_DATI), secondo);
}

// The file kept is the old data file itself under a second name, no copy
// of it; where the file system has no links (told by the fault switch as
// the link's EXDEV), a copy of its bytes.
TEST_F(Sorgenti, TheFileKeptIsTheOldOneByASecondNameOrACopy) {
    // Importa is called here inside the test process, because the fault switch has to be set in
    // the process that does the disk work. The limit on records is therefore set by hand, as the
    // number of whole records that 2000000000 bytes hold.
    MAXBLOCCHI = 2000000000 / LUNGREC;
    Scrivi("uno.csv", "Cognome,Nome\r\nRossi,Ada\r\n");
    OPZIONI_IMPORT o;
    o.file = "uno.csv";
    for (int collegamenti : {1, 0}) {
        SCOPED_TRACE(collegamenti);
        // The number differs between the two rounds, "1" and then "0", so a kept file left over
        // from the first round could not pass for the second.
        const std::string primo = Libro({Typed("BIANCHI", "ANNA", std::to_string(collegamenti))});
        Scrivi(NOME_DATI, primo);
        std::filesystem::remove(NOME_DATI ".PRIMA");
        struct stat vecchio, tenuto;
        // Taken before the import, while the name still leads to the old file; afterwards it leads
        // to the new one.
        ASSERT_EQ(stat(NOME_DATI, &vecchio), 0);
        GuastoDisco g;
        g.tipo = D_RENAME, g.ennesima = 1, g.err = EXDEV;   // the link is the first of its kind
        // A null pointer means no fault. Otherwise the switch is given the address of g, which has
        // to live until it is cleared below.
        DiscoGuasto(collegamenti ? nullptr : &g);
        testing::internal::CaptureStderr();
        int stato = Importa(o);
        std::string err = testing::internal::GetCapturedStderr();
        // Cleared before the first ASSERT, which may leave the test: the switch would otherwise
        // keep pointing at a g that no longer exists, and later tests would run with it.
        DiscoGuasto(nullptr);
        ASSERT_EQ(stato, 0) << err;
        // With links the fault stays unused, without them it must have struck. This proves that
        // the second round really went through the refused link and did not pass for another
        // reason.
        EXPECT_EQ(collegamenti, !g.scattato);
        ASSERT_EQ(stat(NOME_DATI ".PRIMA", &tenuto), 0);
        // The same inode number means a second name for the same file; a copy has a number of its
        // own.
        EXPECT_EQ(tenuto.st_ino == vecchio.st_ino, collegamenti == 1);
        EXPECT_EQ(Leggi(NOME_DATI ".PRIMA"), primo);
        EXPECT_NE(Leggi(NOME_DATI), primo);
    }
}

// Files written by the real tools: abook's own, and its LDIF and vCard
// exports of the same book.
TEST_F(Sorgenti, FilesOfTheRealToolsImportAsTheirContacts) {
    // The tool is optional: where the shell cannot find it the test is skipped, not failed.
    if (tmux::Esegui({"sh", "-c", "command -v abook"}, cartella_.string()).stato != 0)
        GTEST_SKIP() << "abook is not installed (apt-get install abook)";
    // Written by hand in abook's format, with a name of several words, an accent, a typographic
    // apostrophe and two numbers longer than the field.
    Scrivi("rubrica",
           "# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n\n"
           "[0]\nname=Mario Rossi\nemail=mario@esempio.it\nphone=06 1234\nmobile=333 1234567\n\n"
           "[1]\nname=Anna Maria De Luca\nworkphone=06 999\n\n[2]\nname=Niccolò D’Amico\nphone=+39 06 5555 4444\n");
    // Written again by abook itself, and in its other formats.
    for (const char *f : {"ldif", "vcard", "abook"}) {
        // Its own file written by abook itself: read back from its LDIF.
        const int proprio = f[0] == 'a';
        tmux::Esito c = tmux::Esegui({"abook", "--convert", "--informat", proprio ? "ldif" : "abook", "--infile",
                                      proprio ? "da_abook.ldif" : "rubrica", "--outformat", f, "--outfile",
                                      std::string("da_abook.") + f},
                                     cartella_.string());
        ASSERT_EQ(c.stato, 0) << c.err << c.out;
    }
    struct Caso {
        const char *file;
        // The number has room for 10 characters. "333 1234567" has 11 and loses its space; "+39 06
        // 5555 4444" loses prefix and spaces and becomes 0655554444; "06 999" fits and keeps its
        // space.
        std::vector<Terna> libro;
    } casi[] = {
        // Its vCard gives the name abook split itself, in N.
        {"da_abook.abook", {Typed("ROSSI", "MARIO", "3331234567"), Typed("DE LUCA", "ANNA MARIA", "06 999"),
                            Typed("D'AMICO", "NICCOL\x95", "0655554444")}},
        {"da_abook.ldif", {Typed("ROSSI", "MARIO", "3331234567"), Typed("DE LUCA", "ANNA MARIA", "06 999"),
                           Typed("D'AMICO", "NICCOL\x95", "0655554444")}},
        {"da_abook.vcard", {Typed("ROSSI", "MARIO", "3331234567"), Typed("LUCA", "ANNA MARIA DE", "06 999"),
                            Typed("D'AMICO", "NICCOL\x95", "0655554444")}},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.file);
        // Each file holds the same people, so a book left by the previous one would make them
        // already present and the count of 3 imported would fail.
        std::filesystem::remove(NOME_DATI);
        tmux::Esito e = Esegui(std::string("--import=") + c.file);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Leggi(NOME_DATI), Libro(c.libro)) << e.err;
        EXPECT_NE(e.err.find("karnelio: 3 importati"), std::string::npos) << e.err;
    }
}

// "-" is standard input: a file behind it or a pipe, as any input judged.
TEST_F(Sorgenti, StandardInputFromAFileOrAPipe) {
    Scrivi("in.csv", "Cognome,Nome,Telefono\r\nRossi,Ada,1\r\n");
    Scrivi("in.vcf", "BEGIN:VCARD\r\nN:Neri;Ugo\r\nTEL:2\r\nEND:VCARD\r\n");
    // Esegui is not used here, so its password file has to be laid down by hand.
    Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
    // Takes a whole shell line, so a test can put a pipe before the program or a redirection after
    // it.
    auto Sh = [&](const std::string &riga) {
        return tmux::Esegui({"sh", "-c", riga}, cartella_.string());
    };
    const std::string k = tmux::Quota(PROGRAMMA);
    // The contacts come on standard input, so the password needs a descriptor of its own. A pipe
    // cannot be rewound, which tries the recognition of the format on input that can be read once.
    tmux::Esito tubo = Sh("cat in.csv | " + k + " --import=- --password-fd=3 3<parola");
    EXPECT_EQ(tubo.stato, 0) << tubo.err;
    EXPECT_EQ(Righe(tubo.err), (std::vector<std::string>{
                                   "(standard input):1: colonne: Cognome ← «Cognome», Nome ← «Nome», Telefono ← «Telefono»",
                                   "karnelio: 1 importati, 0 già presenti, 0 vuoti, 0 cambiati, 0 saltati", INDIETRO_NUOVO}));
    // The short option, with a file behind standard input. No --format is given, so the vCard has
    // to be known by its contents, and its contact joins the one from the pipe.
    tmux::Esito file = Sh(k + " -i - --password-fd=3 3<parola < in.vcf");
    EXPECT_EQ(file.stato, 0) << file.err;
    EXPECT_EQ(Leggi(NOME_DATI), Libro({Typed("ROSSI", "ADA", "1"), Typed("NERI", "UGO", "2")}));
    // Judged as any input: junk refused, the program's own file refused.
    const std::string prima = Leggi(NOME_DATI);
    // The doubled backslashes reach the shell as single ones, and its printf turns them into the
    // bytes 1, 2 and 3 after the a.
    tmux::Esito junk = Sh("printf 'a\\001\\002\\003' | " + k + " --import=- --password-fd=3 3<parola");
    EXPECT_EQ(junk.stato, 1);
    EXPECT_EQ(junk.err, "karnelio: (standard input): sembra un file binario, non una rubrica; nessun contatto importato\n");
    // The shell opens the book, so the command line gives the program no file name to go by; it
    // must still refuse to import its own data file into itself.
    tmux::Esito proprio = Sh(k + " --import=- --password-fd=3 3<parola < " NOME_DATI);
    EXPECT_EQ(proprio.stato, 1);
    EXPECT_NE(proprio.err.find("è un file del programma"), std::string::npos) << proprio.err;
    EXPECT_EQ(Leggi(NOME_DATI), prima);
}

// The help names the password's descriptor where it is used, shows two
// examples and points to the manual; --format takes any case, and names
// the four formats when it is none.
TEST_F(Sorgenti, HelpAndFormats) {
    tmux::Esito h = tmux::Esegui({PROGRAMMA, "--help"}, cartella_.string());
    EXPECT_EQ(h.stato, 0);
    EXPECT_NE(h.out.find("karnelio --import=FILE [--format=FORMATO] [--dry-run] [--truncate] [--password-fd=N]"),
              std::string::npos) << h.out;
    EXPECT_NE(h.out.find("Esempi:\n  karnelio --import=contatti.vcf --dry-run"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("karnelio --import=- --password-fd=3 3<parola < rubrica.csv"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("man karnelio"), std::string::npos) << h.out;
    // No file named a is laid down, yet the complaint is about the format: options are judged
    // before the input is opened. Wrong usage ends with 2, a refused import with 1.
    tmux::Esito x = tmux::Esegui({PROGRAMMA, "--import=a", "--format=xml"}, cartella_.string());
    EXPECT_EQ(x.stato, 2);
    EXPECT_NE(x.err.find("formato sconosciuto (vcard, csv, ldif o abook): xml"), std::string::npos) << x.err;
    Scrivi("in", "dn: cn=Ugo Neri\ncn: Ugo Neri\n");
    for (const char *f : {"ldif", "LDIF", "Ldif"}) {
        SCOPED_TRACE(f);
        // Needed for the comparison below to mean something: the book of the previous spelling is
        // the same and would match even if this run imported nothing.
        std::filesystem::remove(NOME_DATI);
        tmux::Esito e = Esegui(std::string("--import=in --format=") + f);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Leggi(NOME_DATI), Libro({Typed("NERI", "UGO", "")}));
    }
}

// The cards khard writes, a person with numbers of three kinds and a
// business, imported from the files of its address book.
TEST_F(Sorgenti, KhardsCardsImportAsTheirContacts) {
    // Skipped, as with abook, where the tool is not installed.
    if (tmux::Esegui({"sh", "-c", "command -v khard"}, cartella_.string()).stato != 0)
        GTEST_SKIP() << "khard is not installed (apt-get install khard)";
    const std::string qui = cartella_.string();
    std::filesystem::create_directories(cartella_ / "libro");
    std::filesystem::create_directories(cartella_ / "config" / "khard");
    // The configuration needs an absolute path to the address book. As editor it names /bin/false,
    // which ends at once with a failure, so khard cannot sit waiting in an editor during the test.
    Scrivi("config/khard/khard.conf", "[addressbooks]\n[[libro]]\npath = " + qui + "/libro\n[general]\n"
                                      "default_action = list\neditor = /bin/false\nmerge_editor = /bin/false\n");
    // The fax is listed first and the mobile last, so taking the first number would give the wrong
    // one. The organisation stands beside a person's name here and must not replace it.
    Scrivi("persona.yaml", "First name : Anna Maria\nLast name : De Luca\nOrganisation : ACME\nPhone :\n"
                           "    fax : 06 111\n    work : 06 999\n    cell : 333 1234567\n");
    Scrivi("ditta.yaml", "Organisation : Pizzeria da Gino\nPhone :\n    work : 081 1\n");
    for (const char *y : {"persona.yaml", "ditta.yaml"}) {
        // XDG_CONFIG_HOME turns khard to the configuration made above instead of the user's own,
        // and the empty standard input answers any question with an end of file.
        tmux::Esito k = tmux::Esegui({"sh", "-c", "XDG_CONFIG_HOME=" + tmux::Quota(qui + "/config") +
                                                      " khard new -a libro --input-file " + y + " </dev/null"},
                                     qui);
        ASSERT_EQ(k.stato, 0) << k.err << k.out;
    }
    // The shell's pattern finds the cards whatever khard called them. Their order in the joined
    // file does not matter, as Libro sorts the expected records.
    tmux::Esito cat = tmux::Esegui({"sh", "-c", "cat libro/*.vcf > khard.vcf"}, qui);
    ASSERT_EQ(cat.stato, 0);
    // Makes sure the fax really is in the input; without it the choice of the mobile below would
    // prove less.
    ASSERT_NE(Leggi("khard.vcf").find("TEL;TYPE=fax:06 111"), std::string::npos) << Leggi("khard.vcf");
    tmux::Esito e = Esegui("--import=khard.vcf");
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(Leggi(NOME_DATI), Libro({Typed("DE LUCA", "ANNA MARIA", "3331234567"), Typed("PIZZERIA DA GINO", "", "081 1")}))
        << e.err;
    // The one changed contact is De Luca: "333 1234567" is 11 characters and is stored as
    // 3331234567. The pizzeria's "081 1" fits as it is.
    EXPECT_NE(e.err.find("karnelio: 2 importati, 0 già presenti, 0 vuoti, 1 cambiati, 0 saltati"), std::string::npos) << e.err;
}
