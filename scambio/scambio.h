// Text in and out of the address book: the vCard and CSV readers and
// writers and the passage between Unicode and the stored form of a field.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/cp437.h"
#include "store/proc.h"

// Where a property stands in a text: its first and last lines (1 the first; 0: nowhere).
struct POSTO {
    long da = 0, a = 0;
};

// One contact as an input file gives it: UTF-8 texts and the line it starts on.
struct CONTATTO {
    std::string cognome, nome, telefono;
    long riga;
};

// Where the vCard reader found what a change of a contact's card in place
// needs: the TEL its number came from, the card's first N and FN (whether
// they gave a name or not) and the END that closed it; how many TELs the
// card holds; 1 when the number came from a tel: URI. Apart from CONTATTO,
// and made only when asked for, so that an import carries none of it.
struct POSTI {
    POSTO tel{}, n{}, fn{}, fine{};
    int telefoni = 0, uri = 0;
};

// A line of the report about one contact.
struct NOTA {
    long riga;
    std::string testo;
};

// The longest line a reader keeps: a CSV record, or a vCard property that a
// contact is read from. A stored field holds 20 characters, a few hundred
// bytes even as escapes of four-byte characters, and the widest rows of the
// usual exports (some ninety columns with addresses and notes) take a few
// KB; a longer line is skipped with a report, measured but never kept whole.
// A vCard property that gives nothing to a contact (a PHOTO of megabytes)
// is passed over whatever its length.
constexpr size_t LIMITE_RIGA = 64 << 10;

// A vCard property line as the reader takes it apart.
struct PROPRIETA {
    std::string nome;                 // upper case, without its group
    std::vector<std::string> param;   // upper case, as NAME=VALUE or a bare word
    std::string valore;               // decoded to UTF-8, escapes still in
    long riga;
    long ultima = 0;                  // the last line it stands on
};

// What a vCard's properties have given so far (each field cleared by Nuova
// in vcard.cpp when a card begins).
struct SCHEDA {
    long riga = 0;
    int n = 0, fn = 0, org = 0, tel = 0, rango = 0, versione4 = 0;
    int lunga = 0;   // a line it is read from was past LIMITE_RIGA: no contact
    POSTI posti;   // its tel is that of the TEL its number comes from
    std::string cognome, nome, nomeintero, ditta, telefono;
};

// A column of a CSV record that may give a contact's field: of which list of
// header names, and how far down it (the first non-blank one wins).
struct COLONNA {
    int lista = -1;
    size_t rango = 0;
    long tipo = -1;   // a number's column: the column of the row that tells its kind (-2: it is one)
};
struct MIGLIORE {
    int c = 0;   // one was found
    size_t rango = 0, colonna = 0;
    std::string testo;
};

// Where a reader stands in its input, so that it can hand the contacts over
// a batch at a time and take the input in pieces cut at any byte: what it
// has made of a line or record begun in one piece goes on in the next,
// nothing of it read twice.
struct LETTORE {
    size_t pos = 0;    // the next byte
    long riga = 0;     // lines read so far (CSV: the line the next byte is on)
    int avviato = 0;   // the BOM is behind (CSV: 2 when the header is too)
    char sep = ',';
    int intestata = 0;
    std::vector<std::string> testa;
    std::vector<size_t> colonne[6];
    int fine = 1;      // the text goes on to the end of the input
    int aperta = 0;    // the reading ended inside a card, closed by the end
    long lunghi = 0;   // contacts skipped for a line past LIMITE_RIGA, or cut off by the end
    int finito = 0;    // the end of the input has been dealt with
    std::vector<POSTI> *posti = nullptr;   // vCard: given, each contact's appended to it

    int stato = 0;     // where in a line or record the next byte falls
    std::string linea; // the line so far (CSV: the first line), its first LIMITE_RIGA + 1 bytes
    size_t lunga = 0;  // its whole length (CSV: of the record under way)
    int troncata = 0;  // linea holds less than all of it
    long inizio = 0;   // the line it (the record) began on

    // vCard: the physical line under way (bytes it gave, its last two), the
    // last byte of the whole line, the kind of soft-broken value going on.
    size_t fisica = 0;
    char c1 = 0, c2 = 0, ultimo = 0;
    int seguito = 0;
    int dentro = 0;
    SCHEDA scheda;
    PROPRIETA p;

    // CSV: the header line's separators counted outside quotes, the state of
    // the field under way and the best text found so far for each list.
    int virgolette = 0, cr = 0;
    long virgole = 0, punti = 0, tabulazioni = 0, righetesta = 0;
    std::vector<std::string> tipi;   // the row's "Phone n - Type" cells, where the header has them
    int contipi = 0;
    size_t rangocampo = 0;
    std::vector<COLONNA> mappa;
    size_t campi = 0, lcampo = 0;
    int scritto = 0, tenuto = 0, lungo = 0;
    std::string campo;
    MIGLIORE migliori[6];
};
// Readers of an input (a CSV one already in UTF-8, see DecodificaTesto):
// up to quanti more contacts appended (a vCard batch ends at an END, so
// cards cut short by a BEGIN may come on top); 0 once the input is over.
// Without fine, 2 when more of the input is wanted: the bytes before pos
// (past the first few, all of them) may then be dropped, the rest kept and
// more appended to it. They never fail: what they cannot read becomes notes.
int LeggiVcard(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
               std::vector<NOTA> &note);
int LeggiCsv(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
             std::vector<NOTA> &note);
// Where a reader begins, past the BOM: 0 once it stands there (at once when
// it has already begun), 2 while too little of the input has come to tell.
inline int Avvia(std::string_view testo, LETTORE &l) {
    if (l.avviato) return 0;
    if (!l.fine && testo.size() < 3) return 2;
    l.pos = testo.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0, l.avviato = 1;
    return 0;
}
// A reader that began righe lines into the input, as one that began at its start.
void SpostaLettore(LETTORE &l, long righe);
// The report of a line of n bytes past LIMITE_RIGA, and what became of it.
std::string RigaLunga(size_t n, const char *esito);
// The same over the whole input at once.
void LeggiVcard(const std::string &testo, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note,
                std::vector<POSTI> *posti = nullptr);
void LeggiCsv(const std::string &testo, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note);

// A card's text (one card, with CRLF or LF) whose contact takes another
// number, edited where LeggiVcard found its properties (nothing outside
// the card's BEGIN and END is looked at): the value of the TEL it reads the
// number from (by the phone priority) becomes numero, its group, parameters
// and line end kept, a tel: URI still one. With cognome and nome, the N and
// FN values become the export's of that name. Values come as the export
// escapes them; a property rewritten loses its CHARSET and ENCODING, since
// its value is now plain UTF-8; a card lacking such a property gets one
// before its END. A line that passes 75 octets is folded again; every other
// byte stays. 0 when the text is not one card of one contact closed by its
// END, or holds a TEL the reader could not take the number from.
int CambiaNumero(const std::string &vcard, const std::string &numero, const std::string *cognome,
                 const std::string *nome, std::string &fuori);
// The UID a card's text gives: its first UID property unfolded, any group
// before it ("" when none).
std::string UidScheda(const std::string &vcard);
// 1 when a card holds nothing but what a record gives it: its name, one
// number, its UID and the lines every card has. Property names are read
// without their group, in any case.
int SoloNostri(const std::string &vcard);

// 1 when the text looks like vCard rather than CSV.
int SembraVcard(const std::string &testo);

// What an input is, told from its start (UTF-8, past its BOM; fine when
// that is the whole input): a kind, or G_NESSUNO with what it looks like in
// come. Enough of it is its first line, up to LIMITE_RIGA, whole.
enum { G_NESSUNO, G_VCARD, G_CSV, G_LDIF, G_ABOOK };
int Genere(std::string_view testa, int fine, std::string &come);
// The same, a format named (any case) taking the place of the content's;
// a CSV must still have a header we know. The start is its first
// TESTA_GENERE bytes (all of it when shorter).
int GenereDetto(std::string_view testa, int fine, const char *formato, std::string &come);
constexpr size_t TESTA_GENERE = LIMITE_RIGA + 8;
// 1 when a CSV header line names a column a contact is read from.
int TestaCsvNota(std::string_view riga);
// The readers of LDIF and of abook's own file, as the ones above.
int LeggiLdif(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
              std::vector<NOTA> &note);
int LeggiAbook(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
               std::vector<NOTA> &note);

// A contact named in one field (and, apart, its organisation): the
// organisation whole as the surname when the name is missing or the same;
// else "Rossi, Mario" by its comma, or the last word with the particles
// before it as the surname.
void NomeDaUnCampo(std::string_view intero, std::string_view ditta, std::string &cognome, std::string &nome);
// The rank of a number of these kinds (smaller is preferred).
enum { T_PREFERITO, T_CELLULARE, T_CASA, T_UFFICIO, T_ALTRO, T_FAX, T_CERCAPERSONE };

// The writer of one record as the screen shows it: its 57 bytes, as
// --export reads them, as a vCard 3.0 or a CSV line written at o; returns
// the end. o has room for USCITA_RECORD bytes. A card's UID is made of the
// record's bytes and n, its place among identical records (1 for the first).
enum FormatoUscita { U_CSV, U_VCARD, U_CSV_EXCEL };   // CSV with ; and a BOM, for spreadsheets
extern const char *const INTESTAZIONE_CSV;            // the CSV header line, CRLF included
const char *Intestazione(int formato);                // what a file of the format begins with
int FormatoUscitaDi(const char *nome);                // vcard, csv or csv-excel in any case; -1 for another
char *RecordInUscita(const unsigned char *p, int formato, long n, char *o);
// A field of a record (ended by NUL) as the export writes it in a vCard
// value: UTF-8, trailing blanks dropped, escaped.
std::string CampoInVcard(const char *campo);
// That UID (RFC 4122 version 5: SHA-1 over a name space of this program's,
// the record's 57 bytes and, past the first, n in decimal), its 36
// characters written at o; returns the end.
char *UidDi(const unsigned char *p, long n, char *o);
// Which of identical records each record of a file is, in file order (the n
// of its UID). They stand among the records of one key, so a count by their
// bytes is kept only along a run of one key past its first record: a book of
// distinct names counts nothing.
struct IDENTICI {
    unsigned char primo[LUNGREC];
    int dentro = 0;
    std::unordered_map<std::string, long> conta;
    long N(const unsigned char *p);
};
// The UTF-8 of each byte as the export writes it: letters in upper case
// where the import reads the upper case back as the same byte.
const std::array<cp437::UTF8, 256> &Utf8InUscita();
constexpr size_t USCITA_RECORD = 1024;

// A field as the screen shows it, in UTF-8: filler as a space, trailing blanks dropped.
std::string CampoInUtf8(const char *campo);
void AggiungiUtf8(const char *campo, std::string &out);   // the same, appended
// Bytes in the charset named (empty: UTF-8, else Windows-1252 when they are
// not valid UTF-8) as UTF-8; 0 when the charset is unknown.
int DecodificaTesto(const std::string &byte, const std::string &charset, std::string &utf8);
int Utf8Valido(const std::string &s);
// Text from outside (a server, another program's file) as a terminal may
// show it: control characters (C0, DEL, C1) and bytes that are not UTF-8
// written as \xHH, a backslash as \\, so that nothing it holds can move
// the cursor, retitle the window or hide what follows.
std::string Visibile(std::string_view s);
// A hexadecimal digit's value, either case; -1 for any other byte.
int Esadecimale(char c);
// What the conversions share made at once, before threads use it.
void PreparaTesto();

// The byte the line editor keeps for a plain ASCII byte typed (a letter upper
// case, a space as the filler); -1 for one that needs FormaNome's reading
// (past ASCII, a control, the underscore).
// Selections, not branches: a loop of it runs on whole vectors.
inline int ByteSemplice(unsigned char c) {
    int semplice = c >= 0x20 && c < 0x7F && c != '_';
    int b = c == ' ' ? FILLER : c >= 'a' && c <= 'z' ? c - 32 : c;
    return semplice ? b : -1;
}

// A name or a number in its stored form, as the line editor keeps it typed.
enum EsitoForma { F_UGUALE, F_CAMBIATO, F_INTRADUCIBILE, F_LUNGO };
// w is the field's width; with taglia an over-long name is cut (F_CAMBIATO).
// perche receives the fault, or what a change needs said beside its result.
// A number is digits with the usual separators and at most a leading +:
// an extension is dropped, and anything else, or one that does not fit
// even without its separators, is left out (F_CAMBIATO, out empty).
int FormaNome(const std::string &utf8, int w, int taglia, std::string &out, std::string &perche);
int FormaTelefono(const std::string &utf8, int taglia, std::string &out, std::string &perche);
// The login form of a typed password: as the line editor would deliver it.
std::string FormaParola(const std::string &utf8);
