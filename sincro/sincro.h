// Sync with a CardDAV server: the client (HTTP by libcurl, WebDAV's XML by
// libxml2) and the steps of --sync over it.
#pragma once
#include <array>
#include <string>
#include <vector>

// A session with one server. The connection is kept from request to request.
struct DAV {
    void *curl = nullptr;          // the easy handle
    std::string radice;            // scheme://host[:port], no user
    std::string host;              // the host alone, without brackets
    std::string percorso;          // the path the URL named
    std::string utente, parola;
    long metodo = 0;               // the authentication, once the server has told which
    int ricordato = 0;             // metodo as the last sync left it, not told again yet
    long codice = 0;               // the HTTP status of the last answer (0: none came)
    int offre_sync = -1;           // the collection offers sync-collection: 1, 0, -1 not known
    std::string segno;             // the collection's sync-token (else its getctag) as the discovery read it
    std::string errore;            // why the last call failed, in Italian
    // The hrefs of listings that lay outside the collection, as the server
    // wrote them: never asked for, put or deleted; the sync reports them.
    std::vector<std::string> fuori;
};

// The URL checked and taken apart, and the session opened: https, or plain
// http to a loopback address only; the user from the URL, never a password
// in it. 0 with d.errore when the URL cannot be used.
int DavApri(DAV &d, const std::string &url, const std::string &parola);
void DavChiudi(DAV &d);
// The certificates of the PEM file trusted besides the system's store (the
// verification stays on); "" leaves the system's alone. 0 when libcurl
// refused it.
int DavFidati(DAV &d, const std::string &file);
// The credentials an open session sends from now on: the user (the URL's,
// or one found for it) and the password, copied into d.
void DavCredenziali(DAV &d, const std::string &utente, const std::string &parola);
// The authentication the server took at the last sync ("basic" or
// "digest"), so that the credentials go with the first request, as they do
// once the server has told it; a server that refuses it is asked again.
// DavMetodo: the one it took ("" when none was told).
void DavRicorda(DAV &d, const std::string &metodo);
std::string DavMetodo(const DAV &d);
// The URL of a path of this server, ready to paste and one spelling for
// one server (the host in lower case, the scheme's own port left out):
// with the user (utente, else the session's), an e-mail's '@' as %40.
std::string DavIndirizzo(const DAV &d, const std::string &percorso, const std::string *utente = nullptr);
// 1 when href (of the state, or any other source) is a card of the
// collection rubrica, as a listing's href must be; else it is kept in
// d.fuori, to be told.
int DavDentro(DAV &d, const std::string &rubrica, const std::string &href);

// Seconds without progress (less than 1 KiB come in them) before a wait on
// the server is given up (30), and the seconds any one request may take,
// whatever arrives (300); a test shortens them. Each returns what it was.
long ImpostaAttesaSincro(long secondi);
long ImpostaDurataSincro(long secondi);
// Cards asked for in one addressbook-multiget (a test makes it small).
size_t ImpostaLottoSincro(size_t n);

// The address book the session's URL leads to (the collection itself, or
// through /.well-known/carddav, the user's principal and its home set): its
// path in rubrica. 0 with d.errore when there is none, or several (listed
// in elenco and in the error). One request when the URL names the
// collection, which also tells whether it offers sync-collection.
int DavTrovaRubrica(DAV &d, std::string &rubrica, std::vector<std::string> &elenco);

// What an answer may hold: a card's text (far past any photo a phone
// stores), any other text of a multistatus (an href, an ETag, a token), an
// error body (only shown), and all the entries of one multistatus.
constexpr size_t TETTO_SCHEDA = size_t(16) << 20;
constexpr size_t TETTO_TESTO = 8192;
constexpr size_t TETTO_ERRORE = 4096;
constexpr size_t TETTO_VOCI = size_t(64) << 20;

// A card of the collection as a listing gives it; dati only when fetched.
// A card past TETTO_SCHEDA is fetched without its text: grande, its bytes.
struct SCHEDA_DAV {
    std::string href, etag, dati;
    size_t grande = 0;
};

// What the client reads from a response of a multistatus: the properties
// found (status 200), each in its own field.
struct VOCE_DAV {
    std::string href;
    long stato = 0;   // of the response itself, when it has one (a member gone: 404)
    int trovata = 0, collezione = 0, rubrica = 0, sync = 0;
    std::string etag, principale, casa, dati, token, ctag;
    size_t grande = 0;   // an address-data past TETTO_SCHEDA: its bytes, dati empty
};
// A multistatus body read as an answer is, as it arrives: handed over in
// pieces of the sizes given (the rest in one), each entry made as its
// element closes, nothing of the body kept. 1 with the entries and the
// sync-token (when asked), 0 with why in Italian: not a multistatus, not
// well formed, a DTD (refused: WebDAV needs none, and entities are never
// expanded), a text past TETTO_TESTO, entries past TETTO_VOCI.
int LeggiMultistatus(const std::string &corpo, const std::vector<size_t> &pezzi, std::vector<VOCE_DAV> &voci,
                     std::string *token, std::string &errore);

// Every card of the collection, its href and ETag (PROPFIND, Depth 1), and
// the collection's sync-token in token when asked ("" when it has none).
int DavElenco(DAV &d, const std::string &rubrica, std::vector<SCHEDA_DAV> &schede, std::string *token = nullptr);
// 1 when the collection offers sync-collection (RFC 6578); -1 on an error.
int DavOffreSync(DAV &d, const std::string &rubrica);
// What changed since token ("" for everything): cards added or changed with
// their ETags, hrefs gone, and the new token. 0 with d.errore; a token the
// server no longer takes is an error with d.codice 403 or 409.
int DavSync(DAV &d, const std::string &rubrica, const std::string &token, std::vector<SCHEDA_DAV> &cambiate,
            std::vector<std::string> &tolte, std::string &nuovo);
// The cards at those hrefs, their text and ETag, by addressbook-multiget in
// batches; a card gone meanwhile is left out.
int DavPrendi(DAV &d, const std::string &rubrica, const std::vector<std::string> &href, std::vector<SCHEDA_DAV> &schede);
// The card at href as the server keeps it, byte for byte (a multiget's XML
// gives its line ends as LF), and its ETag.
int DavLeggi(DAV &d, const std::string &href, SCHEDA_DAV &s);
// A card put at href: a new one (etag empty: If-None-Match: *) or over the
// one of that ETag (If-Match). Its new ETag in nuovo ("" when the server
// gave none). 0 with d.errore and d.codice (412: not as expected there).
int DavMetti(DAV &d, const std::string &href, const std::string &vcard, const std::string &etag, std::string &nuovo);
// The card at href removed, if it still has that ETag (d.codice 404: it was
// not there).
int DavTogli(DAV &d, const std::string &href, const std::string &etag);

// A contact as the last sync left it: the card's href, ETag and UID, and the
// 57 bytes of the record it was paired with; or no record: a card seen at
// that href and ETag that gave none (skipped for its content), not fetched
// again while its ETag stays.
struct COPPIA {
    std::string href, etag, uid, record;
};
// What the book knows of one collection it has synced with: the
// collection's URL as the sync names it (scheme://[user@]host[:port]/path/),
// the pairs of the last sync with it, the server's sync-token that stands
// for them ("": none) and the authentication it took (as DavMetodo gives it).
struct STATO_RUBRICA {
    std::string url, token, metodo;
    std::vector<COPPIA> coppie;
};
// KARNELIO.STATO: one part for each collection. vecchio: read from the form
// syncs wrote before, the state of one collection whose URL it does not
// tell (url ""), that of the last sync's URL in KARNELIO.SYNC.
struct STATO {
    std::vector<STATO_RUBRICA> rubriche;
    int vecchio = 0;
    // The SHA-256 of the file's text as LeggiStato found it (letto 1): the
    // same text is not written again, and the text itself is not kept.
    std::array<unsigned char, 32> impronta{};
    int letto = 0;
};
// The state as text, every byte of every field kept (1; 0 and EINVAL for a
// field the reader would refuse: an empty href, a record not of 57 bytes,
// an authentication not known, two parts of one URL); read back from text:
// 1, or -1 when it is not one this program wrote (either form, CR LF line
// ends taken as LF).
int TestoStato(const STATO &s, std::string &testo);
int LeggiTestoStato(const std::string &testo, STATO &s);
// The state written to KARNELIO.STATO beside the data file, replacing it
// whole (1 on success, 0 and errno); the second writes s with the part of
// url replaced by coppie, token and metodo (added when s has none), every
// other part as it was. Read back: 1, 0 when there is no state file (no
// sync yet), -1 when it is not one this program wrote, -2 and errno when it
// could not be read.
int ScriviStato(const STATO &s);
int ScriviStato(const STATO &s, const std::string &url, const std::vector<COPPIA> &coppie, const std::string &token,
                const std::string &metodo);
int LeggiStato(STATO &s);

// KARNELIO.SYNC beside the data file: the sync's settings, one "key = value"
// a line, blank lines and lines starting with '#' left alone. The keys: url
// (the collection's URL of the last successful sync, with its user, which
// --sync alone uses) and
// password_command (a command whose first line of output is the server's
// password) and ca_file (a PEM file of certificates trusted besides the
// system's store, for a server with a CA of its own).
struct IMPOSTAZIONI_SYNC {
    std::string testo;              // the file as read ("" when there is none)
    std::string url, comando, ca;   // "" when not given
    size_t riga_url = 0, fine_url = 0;   // where the url line's text lies in testo
};
// 1 read, 0 when there is none, -1 refused and told (not a file of this
// user, others may write it, or read it while it holds a password_command,
// or a line that is no setting): nothing is to be synced.
int LeggiImpostazioni(IMPOSTAZIONI_SYNC &s);
// url kept as the last sync's in KARNELIO.SYNC (mode 0600, through one
// replace), every other line as it was; 1, or 0 and errno.
int ScriviUrl(const IMPOSTAZIONI_SYNC &s, const std::string &url);
// The first line of what comando prints, run by /bin/sh as this user with
// the user's standard input and error: 1 with it in parola, 0 told (it
// failed, or gave nothing).
int ParolaDaComando(const std::string &comando, std::string &parola);
// From ~/.netrc, the entry of host (a default entry else) whose login is
// utente, or the first one when utente is empty: 1 with its login and
// password, 0 when there is none, -1 told (a file holding passwords that
// others may read, or one that cannot be read).
int ParolaDaNetrc(const std::string &host, const std::string &utente, std::string &login, std::string &parola);

// The readers above over a text (the fuzz targets' seam). The settings in
// s.testo read into s: 1, or 0 with why in perche. The text ScriviUrl
// writes for url. In the text of a netrc, the entry ParolaDaNetrc takes: 1
// with its login and password, 0 when none; con_parole 1 when the text
// holds any password.
int LeggiTestoImpostazioni(IMPOSTAZIONI_SYNC &s, std::string &perche);
std::string TestoConUrl(const IMPOSTAZIONI_SYNC &s, const std::string &url);
int CercaNetrc(const std::string &t, const std::string &host, const std::string &utente, std::string &login,
               std::string &parola, int &con_parole);
