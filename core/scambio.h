// Contacts in and out of the address book: the command-line modes, the vCard
// and CSV codecs and the passage between Unicode and the stored form.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/proc.h"

struct stat;

// One contact as an input file gives it: UTF-8 texts and the line it starts on.
struct CONTATTO {
    std::string cognome, nome, telefono;
    long riga;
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
};

// What a vCard's properties have given so far.
struct SCHEDA {
    long riga = 0;
    int n = 0, fn = 0, org = 0, tel = 0, pref = 0, versione4 = 0;
    int lunga = 0;   // a line it is read from was past LIMITE_RIGA: no contact
    std::string cognome, nome, nomeintero, ditta, telefono;
};

// A column of a CSV record that may give a contact's field: of which list of
// header names, and how far down it (the first non-blank one wins).
struct COLONNA {
    int lista = -1;
    size_t rango = 0;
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
    long lunghi = 0;   // contacts skipped for a line past LIMITE_RIGA
    int finito = 0;    // the end of the input has been dealt with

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
    long virgole = 0, punti = 0, righetesta = 0;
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
// A reader that began righe lines into the input, as one that began at its start.
void SpostaLettore(LETTORE &l, long righe);
// The report of a line of n bytes past LIMITE_RIGA, and what became of it.
std::string RigaLunga(size_t n, const char *esito);
// The same over the whole input at once.
void LeggiVcard(const std::string &testo, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note);
void LeggiCsv(const std::string &testo, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note);

// 1 when the text looks like vCard rather than CSV.
int SembraVcard(const std::string &testo);

// Writers of one record as the screen shows it, appended to out.
void VcardDi(const DATI *r, std::string &out);
void CsvDi(const DATI *r, std::string &out);
extern const char *const INTESTAZIONE_CSV;   // the header line, CRLF included
// What the writers above give for the record's 57 bytes, as --export reads
// them, written at o; returns the end. o has room for USCITA_RECORD bytes.
char *RecordInUscita(const unsigned char *p, int vcard, char *o);
constexpr size_t USCITA_RECORD = 1024;

// A field as the screen shows it, in UTF-8: filler as a space, trailing blanks dropped.
std::string CampoInUtf8(const char *campo);
void AggiungiUtf8(const char *campo, std::string &out);   // the same, appended
// Bytes in the charset named (empty: UTF-8, else Windows-1252 when they are
// not valid UTF-8) as UTF-8; 0 when the charset is unknown.
int DecodificaTesto(const std::string &byte, const std::string &charset, std::string &utf8);
int Utf8Valido(const std::string &s);
// What the conversions share made at once, before threads use it.
void PreparaTesto();

// A name or a number in its stored form, as the line editor keeps it typed.
enum EsitoForma { F_UGUALE, F_CAMBIATO, F_INTRADUCIBILE, F_LUNGO };
// w is the field's width; with taglia an over-long text is cut (F_CAMBIATO).
// perche receives the change or the fault, for the report.
int FormaNome(const std::string &utf8, int w, int taglia, std::string &out, std::string &perche);
int FormaTelefono(const std::string &utf8, int taglia, std::string &out, std::string &perche);
// The three stored forms as the data file gives them back once written and
// read; ImmagazzinatoScritto does write and read them.
DATI Immagazzinato(const std::string &f1, const std::string &f2, const std::string &f3);
DATI ImmagazzinatoScritto(const std::string &f1, const std::string &f2, const std::string &f3);
// The login form of a typed password: as the line editor would deliver it.
std::string FormaParola(const std::string &utf8);

// A record read from its 57 bytes exactly as the program writes it; 0 when
// the bytes are not in that form.
int RecordBenFormato(const unsigned char *p, DATI *r);
// Key order of two records of the file's form: <0, 0, >0.
int ConfrontaChiavi(const DATI *a, const DATI *b);
// The same two judgements on the record's bytes as they are, without taking
// the fields out: 1 when well formed, with the length of each field's text;
// the order of two well-formed records (of the sign ConfrontaChiavi gives).
int MisureRecord(const unsigned char *p, int lung[3]);
int ConfrontaRecord(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]);
// The ways MisureRecord may take, each for the tests to hold to the general
// judgement: the one through RecordBenFormato, SSE2, and AVX2 where the
// machine has it (MisureRecord takes the widest); and ConfrontaRecord
// without its quick test on the surnames' first 8 bytes.
int MisureRecordGenerale(const unsigned char *p, int lung[3]);
std::vector<int (*)(const unsigned char *, int *)> VieMisureRecord();
int ConfrontaRecordIntero(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]);
// How many of the n records at p, from the first, are well formed and each
// in key order after the one before it (twins are in order); the first after
// prima, a well-formed record, unless it is null. Its ways for the tests:
// one record at a time by the general judgements, by SSE2, and AVX2 in one
// loop where the machine has it (RecordInOrdine takes the widest).
size_t RecordInOrdine(const unsigned char *p, size_t n, const unsigned char *prima);
std::vector<size_t (*)(const unsigned char *, size_t, const unsigned char *)> VieRecordInOrdine();
// RecordBenFormato by way of MisureRecord: the fields copied out by their lengths.
int RecordBenFormatoRapido(const unsigned char *p, DATI *r);
// The surname's first 16 bytes as ConfrontaChiavi orders them, as two
// numbers: from the fields, or from a well-formed record and its surname's length.
void Chiave(const DATI &d, uint64_t chiave[2]);
void ChiaveRecord(const unsigned char *p, int l, uint64_t chiave[2]);

// 1 when nome is one of the program's own files or a name it writes them
// through, whether or not a file stands there now; st, when not null, is
// what stands at nome (or the file opened by it), also compared by device
// and inode. -1 and errno when that cannot be told.
int FileDelProgramma(const char *nome, const struct stat *st);

// The command-line modes. Each returns the exit status.
int Riga(int argc, char **argv);
int Esporta(const char *formato, const char *uscita);
int Controllo();
// The same with the records read and judged in up to parti ranges at once,
// each of at least minimo records; the report is the same whatever they are.
int ControlloInParti(int parti, int64_t minimo);
int Ripara();
struct OPZIONI_IMPORT {
    const char *file = nullptr;
    const char *formato = nullptr;   // null: found from the content
    int prova = 0;                   // --dry-run
    int taglia = 0;                  // --truncate
    size_t blocco = 1 << 20;         // bytes of the input read at a time
    int lavoratori = 0;              // threads reading a vCard input; 0: as the machine has
    size_t pezzo = 2 << 20;          // bytes of the input each of them takes at a time
    // Test-only: called after each read of the input with the bytes read so
    // far, so that a test may change the file while it is being read.
    void (*letto)(int64_t fin_qui) = nullptr;
};
int Importa(const OPZIONI_IMPORT &o);

// Asks for the password (from fd, or on the controlling terminal when fd < 0);
// 1 when it matches PASSWORD.
int ChiediPassword(int fd);

// The data file read front to back in large blocks, 57 bytes at a time.
struct LETTURA {
    int h = -1;
    int64_t lunghezza = 0;   // of the file when opened
    int64_t dove = 0;        // offset of the next record
    std::vector<unsigned char> blocco;
    int64_t inizio = 0;      // offset of blocco[0]
    int errore = 0;          // a read failed
};
// 1 when the data file is open (or absent: then it reads as empty).
int ApriLettura(LETTURA &l);
// The next whole record, or null at the end (or on a read error: errore).
const unsigned char *ProssimoRecord(LETTURA &l);
// The next n whole records at once, as many as the block holds.
const unsigned char *ProssimiRecord(LETTURA &l, size_t &n);
// The bytes past the last whole record.
std::string Coda(LETTURA &l);
void ChiudiLettura(LETTURA &l);
