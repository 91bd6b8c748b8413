// The CardDAV client: WebDAV requests over one libcurl handle, their
// multistatus answers read with libxml2 as they arrive.
#include <arpa/inet.h>
#define CURL_DISABLE_TYPECHECK   // its checks are macros of the entry points' names, which here are a table's
#include <curl/curl.h>
#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <set>
#include <unordered_map>

#include "core/globali.h"
#include "scambio/scambio.h"
#include "sincro/sincro.h"

namespace {

// libcurl and libxml2 are opened at the first sync, not at every start: they
// pull some thirty libraries in (GnuTLS, Kerberos, LDAP, SSH...) that a start
// which never syncs would map for nothing, and a machine without them could
// not start the program. By their versioned names: the bare ones come only
// with the headers.
#define VOCI_CURL(X)                                                                                       \
    X(curl_easy_cleanup) X(curl_easy_duphandle) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_perform) X(curl_easy_setopt)  \
    X(curl_easy_strerror) X(curl_free) X(curl_global_init) X(curl_slist_append) X(curl_slist_free_all)    \
    X(curl_url) X(curl_url_cleanup) X(curl_url_get) X(curl_url_set)
#define VOCI_XML(X)                                                                                            \
    X(xmlCreatePushParserCtxt) X(xmlCtxtUseOptions) X(xmlFreeParserCtxt) X(xmlInitParser) X(xmlParseChunk)    \
    X(xmlSetGenericErrorFunc) X(xmlSetStructuredErrorFunc) X(xmlStopParser)

// The entry points the sync uses, typed by the headers; null until opened.
struct VociRete {
#define VOCE(f) decltype(&::f) f;
    VOCI_CURL(VOCE) VOCI_XML(VOCE)
#undef VOCE
};
// Set by CaricaRete once the table is complete. The helpers below use it without a test, so
// DavApri must have got past CaricaRete before any of them runs.
const VociRete *R = nullptr;

// 1 when both libraries and every entry point are there; else 0 with why.
int CaricaRete(std::string &errore) {
    static VociRete voci;
    if (R) return 1;
    void *c = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL), *x = c ? dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL) : nullptr;
    int tutte = c && x;
#define VOCE(f) tutte = tutte && (voci.f = reinterpret_cast<decltype(&::f)>(dlsym(h, #f))) != nullptr;
    {
        void *h = c;
        VOCI_CURL(VOCE)
    }
    {
        void *h = x;
        VOCI_XML(VOCE)
    }
#undef VOCE
    if (!tutte) {
        const char *perche = dlerror();
        errore = std::string("la sincronizzazione ha bisogno di libcurl e libxml2: ") + (perche ? perche : "non trovate");
        if (x) dlclose(x);
        if (c) dlclose(c);
        return 0;
    }
    R = &voci;
    return 1;
}

}  // namespace

namespace {

long ATTESA = 30;    // seconds without progress: ImpostaAttesaSincro
long DURATA = 300;   // seconds of a whole request: ImpostaDurataSincro
// Must stay at least 1: DavPrendi advances by it and would not end with 0.
size_t LOTTO = 200;  // hrefs in one multiget: ImpostaLottoSincro

const char NS_DAV[] = "DAV:";
const char NS_CARD[] = "urn:ietf:params:xml:ns:carddav";
const char NS_CS[] = "http://calendarserver.org/ns/";

// A status line's code: "HTTP/1.1 404 Not Found" gives 404.
long Stato(const std::string &s) {
    // Without a space the result is 0, which matches neither the 200 nor the 404 the callers look
    // for.
    size_t i = s.find(' ');
    return i == std::string::npos ? 0 : strtol(s.c_str() + i + 1, nullptr, 10);
}

std::string Spoglio(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

using VOCE = VOCE_DAV;

// A multistatus read as it arrives (libxml2's push parser, SAX2): the path
// of the open elements, a letter each (LETTERE), tells where a text goes,
// and each response becomes an entry as it closes. A DTD stops the parser
// at its name: no entity is ever declared, so none is expanded or fetched.
struct LETTORE_XML {
    xmlParserCtxt *x = nullptr;
    std::vector<VOCE> voci;
    std::string token, errore;   // errore: why the answer is refused
    int pieno = 0;               // refused for TETTO_VOCI
    int finito = 0;              // the whole body read
    int chiusa = 0;              // and its multistatus closed
    std::string via;             // the open elements
    VOCE v, p;                   // the response being read, the properties of its propstat
    std::string stato, stato_p, token_letto;
    int href = 0;                // the response's first href taken
    std::string *testo = nullptr;   // where the text of the element `fondo` deep goes
    size_t fondo = 0, tetto = 0, *grande = nullptr;
    size_t tenuti = 0;           // bytes of the entries' texts
    LETTORE_XML() = default;
    LETTORE_XML(const LETTORE_XML &) = delete;
    LETTORE_XML &operator=(const LETTORE_XML &) = delete;
    ~LETTORE_XML() {
        if (x) R->xmlFreeParserCtxt(x);
    }
};

const struct {
    const char *ns, *nome;
    char c;
} LETTERE[] = {
    {NS_DAV, "multistatus", 'm'},   {NS_DAV, "response", 'r'},
    {NS_DAV, "href", 'h'},          {NS_DAV, "status", 's'},
    {NS_DAV, "propstat", 'p'},      {NS_DAV, "prop", 'P'},
    {NS_DAV, "getetag", 'e'},       {NS_DAV, "sync-token", 't'},
    {NS_DAV, "resourcetype", 'y'},  {NS_DAV, "collection", 'c'},
    {NS_CARD, "addressbook", 'a'},  {NS_DAV, "current-user-principal", 'u'},
    {NS_CARD, "addressbook-home-set", 'H'}, {NS_CARD, "address-data", 'd'},
    {NS_DAV, "supported-report-set", 'S'},  {NS_DAV, "supported-report", 'R'},
    {NS_DAV, "report", 'x'},        {NS_DAV, "sync-collection", 'C'},
    {NS_CS, "getctag", 'g'},
};

void Rifiuta(LETTORE_XML &l, const std::string &perche) {
    if (l.errore.empty()) l.errore = perche;
    R->xmlStopParser(l.x);
}

// Where the text of the element just opened goes, by its path; null: nowhere.
std::string *Dove(LETTORE_XML &l) {
    const std::string &w = l.via;
    if (w == "mt") return &l.token_letto;
    if (w == "mrh") return l.href++ ? nullptr : &l.v.href;
    if (w == "mrs") return &l.stato;
    if (w == "mrps") return &l.stato_p;
    if (w == "mrpPe") return &l.p.etag;
    if (w == "mrpPt") return &l.p.token;
    if (w == "mrpPg") return &l.p.ctag;
    if (w == "mrpPuh") return &l.p.principale;
    if (w == "mrpPHh") return &l.p.casa;
    if (w == "mrpPd") return &l.p.dati;
    return nullptr;
}

void Apre(void *u, const xmlChar *nome, const xmlChar *, const xmlChar *ns, int, const xmlChar **, int, int,
          const xmlChar **) {
    LETTORE_XML &l = *static_cast<LETTORE_XML *>(u);
    char c = '?';
    for (const auto &e : LETTERE)
        if (ns && strcmp(reinterpret_cast<const char *>(ns), e.ns) == 0 &&
            strcmp(reinterpret_cast<const char *>(nome), e.nome) == 0)
            c = e.c;
    l.via += c;
    const std::string &w = l.via;
    if (w.size() == 1 && c != 'm') return Rifiuta(l, "la risposta non è un multistatus di WebDAV");
    if (w == "mr") l.v = VOCE(), l.href = 0, l.stato.clear();
    if (w == "mrp") l.p = VOCE(), l.stato_p.clear();
    if (w == "mrpPyc") l.p.collezione = 1;
    if (w == "mrpPya") l.p.rubrica = 1;
    // RFC 3253 wraps the report's name in a report element; Xandikos gives it bare.
    if (w == "mrpPSRC" || w == "mrpPSRxC") l.p.sync = 1;
    if (l.testo) return;
    if (std::string *t = Dove(l)) {
        t->clear();
        l.testo = t, l.fondo = w.size();
        l.tetto = c == 'd' ? TETTO_SCHEDA : TETTO_TESTO;
        l.grande = c == 'd' ? &l.p.grande : nullptr;
        if (l.grande) *l.grande = 0;
    }
}

// The entries' texts and the room they take, past TETTO_VOCI, refuse the answer.
void Pieno(LETTORE_XML &l) {
    if (l.tenuti + l.voci.capacity() * sizeof(VOCE) <= TETTO_VOCI) return;
    l.pieno = 1;
    Rifiuta(l, "la risposta supera i " + std::to_string(TETTO_VOCI >> 20) + " MiB");
}

void Testo(void *u, const xmlChar *s, int n) {
    LETTORE_XML &l = *static_cast<LETTORE_XML *>(u);
    const size_t k = static_cast<size_t>(n);
    if (!l.testo || !l.errore.empty()) return;
    if (l.grande && *l.grande) {   // a card past its bound: only counted
        *l.grande += k;
        return;
    }
    if (l.testo->size() + k > l.tetto) {
        if (!l.grande) return Rifiuta(l, "la risposta ha un testo di oltre " + std::to_string(TETTO_TESTO) + " byte");
        *l.grande = l.testo->size() + k;
        l.tenuti -= l.testo->size();
        std::string().swap(*l.testo);
        return;
    }
    l.testo->append(reinterpret_cast<const char *>(s), k);
    l.tenuti += k;
    Pieno(l);
}

void Chiude(void *u, const xmlChar *, const xmlChar *, const xmlChar *) {
    LETTORE_XML &l = *static_cast<LETTORE_XML *>(u);
    const std::string &w = l.via;
    if (l.testo && w.size() == l.fondo) {
        if (!l.grande) *l.testo = Spoglio(*l.testo);
        l.testo = nullptr, l.grande = nullptr;
    }
    if (w == "mrp" && Stato(l.stato_p) == 200) {
        VOCE &v = l.v, &p = l.p;
        v.trovata = 1;
        for (auto [a, b] : {std::pair{&v.etag, &p.etag}, {&v.token, &p.token}, {&v.ctag, &p.ctag}, {&v.principale, &p.principale},
                            {&v.casa, &p.casa}, {&v.dati, &p.dati}})
            if (!b->empty()) *a = std::move(*b);
        v.collezione |= p.collezione, v.rubrica |= p.rubrica, v.sync |= p.sync;
        if (p.grande) v.grande = p.grande, v.dati.clear();
    }
    if (w == "mr") {
        l.v.stato = Stato(l.stato);
        l.voci.push_back(std::move(l.v));
        Pieno(l);
    }
    if (w == "mt") l.token = l.token_letto;
    l.chiusa |= w == "m";
    l.via.pop_back();
}

void Dtd(void *u, const xmlChar *, const xmlChar *, const xmlChar *) {
    Rifiuta(*static_cast<LETTORE_XML *>(u), "la risposta contiene una DTD (<!DOCTYPE>), che WebDAV non usa: rifiutata");
}

void Entita(void *u, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *) { Dtd(u, nullptr, nullptr, nullptr); }

xmlEntity *NessunaEntita(void *, const xmlChar *) { return nullptr; }

const char NON_VALIDO[] = "risposta non leggibile (XML non valido)";

// libxml2's own messages (English, on stderr) never shown: its errors are
// read here, the first one refusing the answer. Told alike, since which of
// them it tells (and where) may depend on how the body came in pieces.
void Errore(void *u, xmlError *e) {
    if (!u || !e || e->level < XML_ERR_ERROR) return;
    Rifiuta(*static_cast<LETTORE_XML *>(u), NON_VALIDO);
}

void Zitto(void *, const char *, ...) {}

void ZittoS(void *, xmlError *) {}

int Inizia(LETTORE_XML &l) {
    static xmlSAXHandler sax = [] {
        xmlSAXHandler h;
        memset(&h, 0, sizeof h);
        h.initialized = XML_SAX2_MAGIC;
        h.startElementNs = Apre;
        h.endElementNs = Chiude;
        h.characters = h.cdataBlock = h.ignorableWhitespace = Testo;
        h.internalSubset = h.externalSubset = Dtd;
        h.entityDecl = Entita;
        h.getEntity = h.getParameterEntity = NessunaEntita;
        h.serror = Errore;
        return h;
    }();
    R->xmlSetGenericErrorFunc(nullptr, Zitto);
    R->xmlSetStructuredErrorFunc(nullptr, ZittoS);
    l.x = R->xmlCreatePushParserCtxt(&sax, &l, nullptr, 0, nullptr);
    if (!l.x) {
        l.errore = "memoria insufficiente per leggere la risposta";
        return 0;
    }
    R->xmlCtxtUseOptions(l.x, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    return 1;
}

// Bytes of the body to the reader, fine at its end; 0 once it is refused.
int Dai(LETTORE_XML &l, const char *p, size_t n, int fine) {
    if (!l.errore.empty() || (!l.x && !Inizia(l))) return 0;
    for (size_t i = 0; i < n && l.errore.empty(); i += 1 << 20)
        R->xmlParseChunk(l.x, p + i, static_cast<int>(std::min<size_t>(n - i, 1 << 20)), 0);
    if (fine && l.errore.empty()) {
        R->xmlParseChunk(l.x, nullptr, 0, 1);
        l.finito = 1;
    }
    // An error libxml2 stopped on without telling it (an encoding it has not).
    if (l.errore.empty() && (!l.x->wellFormed || l.x->errNo || (l.finito && !l.chiusa))) l.errore = NON_VALIDO;
    return l.errore.empty();
}

// A new answer's body begins: what an earlier one gave is dropped.
void Azzera(LETTORE_XML &l) {
    if (l.x) R->xmlFreeParserCtxt(l.x);
    l.x = nullptr;
    l.voci.clear(), l.token.clear(), l.errore.clear(), l.via.clear();
    l.pieno = l.finito = l.chiusa = 0, l.testo = nullptr, l.grande = nullptr, l.tenuti = 0;
}

int Letto(const LETTORE_XML &l) { return l.finito && l.errore.empty(); }

// An answer: its status, the headers the client uses, and its body: a 207's
// read by the reader when one is given, any other kept up to a bound. A
// request answered after a challenge gets two sets of headers: the last
// one counts.
struct RISPOSTA {
    long codice = 0;
    long stato = 0;                 // of the answer whose body is coming
    std::string corpo, etag, dove;
    size_t tetto = TETTO_ERRORE;    // of a 2xx body not read as XML (a card's: TETTO_SCHEDA)
    size_t giunti = 0;              // the bytes that came of it, when past the bound
    int oltre = 0;                  // past the bound: the rest not taken, corpo empty
    LETTORE_XML *xml = nullptr;
    int basic = 0, digest = 0;   // what a challenge offered
};

// A body past its bound, or refused by the reader, stops the transfer there.
size_t Corpo(char *p, size_t n, size_t m, void *x) {
    RISPOSTA &r = *static_cast<RISPOSTA *>(x);
    const size_t l = n * m;
    if (r.xml && r.stato == 207) return Dai(*r.xml, p, l, 0) ? l : 0;
    const size_t tetto = r.stato >= 200 && r.stato < 300 ? r.tetto : TETTO_ERRORE;
    if (r.corpo.size() + l > tetto) {
        r.oltre = 1, r.giunti = r.corpo.size() + l;
        std::string().swap(r.corpo);
        return 0;
    }
    r.corpo.append(p, l);
    return l;
}

// The header line is not zero-terminated, so n bounds it; da is the length of the name with its
// colon. The 12 bytes of ETag: "a1" with CR LF and da = 5 give "a1", quotes kept, as If-Match
// needs them.
std::string Valore(const char *p, size_t n, size_t da) {
    std::string v(p + da, n - da);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
    size_t i = v.find_first_not_of(" \t");
    return i == std::string::npos ? "" : v.substr(i);
}

size_t Testata(char *p, size_t n, size_t m, void *x) {
    RISPOSTA &r = *static_cast<RISPOSTA *>(x);
    size_t l = n * m;
    if (l >= 5 && strncmp(p, "HTTP/", 5) == 0) {
        r.etag.clear(), r.dove.clear(), r.corpo.clear(), r.oltre = 0;
        r.stato = Stato(std::string(p, l));
        if (r.xml) Azzera(*r.xml);
    }
    else if (l > 5 && strncasecmp(p, "ETag:", 5) == 0) r.etag = Valore(p, l, 5);
    else if (l > 9 && strncasecmp(p, "Location:", 9) == 0) r.dove = Valore(p, l, 9);
    else if (l > 17 && strncasecmp(p, "WWW-Authenticate:", 17) == 0) {
        std::string v = Valore(p, l, 17);
        r.basic |= strncasecmp(v.c_str(), "Basic", 5) == 0;
        r.digest |= strncasecmp(v.c_str(), "Digest", 6) == 0;
    }
    return l;
}

// Decides from the text alone, with no name lookup: a name other than localhost gives 0 whatever
// it resolves to. Takes a copy because the brackets of an IPv6 literal are cut off before parsing.
int Loopback(std::string host) {
    if (strcasecmp(host.c_str(), "localhost") == 0) return 1;   // libcurl resolves it to loopback itself
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        in6_addr a6;
        return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
    }
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

// A part the URL lacks and an empty one both come back as "". The text is allocated by libcurl and
// goes back through its own curl_free after the copy.
std::string Parte(CURLU *u, CURLUPart p, unsigned flags = 0) {
    char *s = nullptr;
    if (R->curl_url_get(u, p, &s, flags) != CURLUE_OK || !s) return "";
    std::string r = s;
    R->curl_free(s);
    return r;
}

// Lets /libri/ and /libri compare as the same collection; the root keeps its one slash.
std::string SenzaBarra(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Text percent-encoded as Radicale and Xandikos encode a path's segment
// (Python's quote): all but letters, digits and -._~.
std::string Cifra(const std::string &s) {
    std::string r;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') r += static_cast<char>(c);
        else r += '%', r += "0123456789ABCDEF"[c >> 4], r += "0123456789ABCDEF"[c & 15];
    }
    return r;
}

// A path in the one spelling the client uses, on the wire and in the
// state: each segment's percent-encoding undone and made again by Cifra,
// dot-segments and empty ones removed, a final slash kept. Two spellings
// of one path so become one, and ".." spelled %2e%2e is seen for what it
// is. 0 when it is none: not absolute, a bad escape, a NUL.
int Canonico(const std::string &percorso, std::string &fuori) {
    if (percorso.empty() || percorso[0] != '/') return 0;
    std::vector<std::string> segmenti;
    int barra = 0;
    for (size_t i = 1;;) {
        size_t f = std::min(percorso.find('/', i), percorso.size());
        std::string s;
        for (size_t k = i; k < f; ++k) {
            char c = percorso[k];
            if (c == '%') {
                const int a = k + 2 < f ? Esadecimale(percorso[k + 1]) : -1, b = a >= 0 ? Esadecimale(percorso[k + 2]) : -1;
                if (b < 0) return 0;
                c = static_cast<char>(a * 16 + b), k += 2;
            }
            // An encoded slash would hide a dot-segment from this check
            // that the server, decoding it, then follows.
            if (c == '\0' || c == '/') return 0;
            s += c;
        }
        barra = s.empty() || s == "." || s == "..";
        if (s == ".." && !segmenti.empty()) segmenti.pop_back();
        else if (!barra) segmenti.push_back(s);
        if (f == percorso.size()) break;
        i = f + 1;
    }
    fuori.clear();
    for (const std::string &s : segmenti) fuori += "/" + Cifra(s);
    if (fuori.empty() || barra) fuori += "/";
    return 1;
}

// The path in the client's spelling, or as it is when it has none.
std::string Forma(const std::string &p) {
    std::string c;
    return Canonico(p, c) ? c : p;
}

std::string Schema(const DAV &d) { return d.radice.substr(0, d.radice.find(':')); }

// host[:port] of a URL's authority (the user before an '@' left out) as the
// session's: the host's case and a default port written out do not count.
int StessaOrigine(const DAV &d, std::string a) {
    auto Porta = [](std::string &h, const std::string &schema) {
        std::string p;
        size_t k = h.rfind(':');
        if (k != std::string::npos && h.find(']', k) == std::string::npos) p = h.substr(k + 1), h.resize(k);
        if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
        return p.empty() ? (schema == "https" ? "443" : "80") : p;
    };
    const std::string schema = Schema(d);
    std::string mia = d.radice.substr(schema.size() + 3);
    a = a.substr(a.rfind('@') + 1);
    const std::string p1 = Porta(a, schema), p2 = Porta(mia, schema);
    return p1 == p2 && strcasecmp(a.c_str(), mia.c_str()) == 0;
}

// An href of an answer as a path of this server, resolved against base (the
// path asked for): 1 with it in the client's spelling; 0 when it names
// another scheme, or with origine (a redirect) another host or port; -1
// when it is no path the client can use (a query, a bad escape). A whole
// URL of the session's scheme is taken by its path: another spelling of
// the server (localhost, :80 written out) is the same server, and the
// request goes to the session's anyway.
int Risolvi(const DAV &d, const std::string &base, std::string href, int origine, std::string &p) {
    href = href.substr(0, href.find('#'));
    if (href.find('?') != std::string::npos) return -1;
    size_t c = href.find(':');
    const int schema = c != std::string::npos && c > 0 && isalpha(static_cast<unsigned char>(href[0])) &&
                       href.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == c;
    std::string percorso;
    if (schema || href.compare(0, 2, "//") == 0) {
        if (schema && strcasecmp(href.substr(0, c).c_str(), Schema(d).c_str()) != 0) return 0;
        const size_t a = schema ? c + 1 : 0;
        if (href.compare(a, 2, "//") != 0) return -1;
        const size_t fine = std::min(href.find('/', a + 2), href.size());
        if (origine && !StessaOrigine(d, href.substr(a + 2, fine - a - 2))) return 0;
        percorso = fine == href.size() ? "/" : href.substr(fine);
    } else if (!href.empty() && href[0] == '/') {
        percorso = href;
    } else {
        const std::string b = Forma(base);
        percorso = b.substr(0, b.rfind('/') + 1) + href;
    }
    return Canonico(percorso, p) ? 1 : -1;
}

// An href of discovery (a principal, a home set, a book): its path, "" when none.
std::string Href(const DAV &d, const std::string &base, const std::string &href) {
    std::string p;
    return Risolvi(d, base, href, 0, p) == 1 ? p : "";
}

// An href of a listing of the collection rubrica: 1 a member, with its
// path; 2 the collection itself; 0 outside it (kept in d.fuori for the
// report, and never asked for); -1 with d.errore when it cannot be read,
// which stops the sync before any change: never a card taken for gone.
int Membro(DAV &d, const std::string &rubrica, const std::string &href, std::string &p) {
    const int r = Risolvi(d, rubrica, href, 0, p);
    if (r < 0) {
        d.errore = "il server elenca " + Visibile(href) + ", un indirizzo che non si può usare";
        return -1;
    }
    const std::string dentro = rubrica.back() == '/' ? rubrica : rubrica + "/";
    if (r == 1 && SenzaBarra(p) == SenzaBarra(rubrica)) return 2;
    if (r == 1 && p.size() > dentro.size() && p.compare(0, dentro.size(), dentro) == 0) return 1;
    // Told up to a bound: a listing of countless of them costs no more.
    if (d.fuori.size() < 100 && std::find(d.fuori.begin(), d.fuori.end(), href) == d.fuori.end()) d.fuori.push_back(href);
    return 0;
}

// For paths and tokens placed inside a request body, where a bare & would break the XML. Each
// source character is handled once, so /a&b.vcf gives /a&amp;b.vcf with nothing escaped twice;
// UTF-8 bytes pass unchanged.
std::string Xml(const std::string &s) {
    std::string r;
    for (char c : s) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        default: r += c;
        }
    }
    return r;
}

// One request; 1 when an answer came, whatever its status, 0 with d.errore
// when none did (refused, cut off, less than 1 KiB in ATTESA seconds, not
// done in DURATA). r's reader and bound are kept.
int Chiedi(DAV &d, const char *metodo, const std::string &percorso, const char *profondita, const std::string *corpo,
           const char *tipo, const std::vector<std::string> &altre, RISPOSTA &r) {
    CURL *c = static_cast<CURL *>(d.curl);
    LETTORE_XML *xml = r.xml;
    const size_t tetto = r.tetto;
    r = RISPOSTA();
    r.xml = xml, r.tetto = tetto;
    d.codice = 0;
    std::string url = d.radice + Forma(percorso);
    curl_slist *h = R->curl_slist_append(nullptr, "Expect:");
    std::string p = profondita ? std::string("Depth: ") + profondita : "";
    if (profondita) h = R->curl_slist_append(h, p.c_str());
    std::string t = tipo ? std::string("Content-Type: ") + tipo : "";
    if (tipo) h = R->curl_slist_append(h, t.c_str());
    for (const auto &a : altre) h = R->curl_slist_append(h, a.c_str());
    R->curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (corpo) {
        R->curl_easy_setopt(c, CURLOPT_POST, 1L);
        R->curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo->data());
        R->curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo->size()));
    } else {
        R->curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    R->curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, metodo);
    R->curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    R->curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
    R->curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    R->curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    R->curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, ATTESA);
    R->curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, ATTESA);
    R->curl_easy_setopt(c, CURLOPT_TIMEOUT, DURATA);
    char errore[CURL_ERROR_SIZE] = "";
    R->curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errore);
    const auto inizio = std::chrono::steady_clock::now();
    CURLcode e = R->curl_easy_perform(c);
    const double durata = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
    R->curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    R->curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    R->curl_slist_free_all(h);
    // A body the client stopped itself (past its bound, or refused) is an answer.
    const int fermata = e == CURLE_WRITE_ERROR && (r.oltre || (r.xml && !r.xml->errore.empty()));
    if (e != CURLE_OK && !fermata) {
        std::string perche = *errore ? errore : R->curl_easy_strerror(e);
        curl_off_t giunti = 0;
        R->curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &giunti);
        const std::string chiesta = std::string(" (") + metodo + " " + Visibile(percorso) + ")";
        if (e == CURLE_OPERATION_TIMEDOUT && durata + 0.5 >= DURATA)   // libcurl starts its clock a moment before
            d.errore = "il server non ha finito di rispondere in " + std::to_string(DURATA) + " s" + chiesta;
        else if (e == CURLE_OPERATION_TIMEDOUT && giunti > 0)
            d.errore = "il server manda meno di 1 KiB in " + std::to_string(ATTESA) + " s" + chiesta;
        else if (e == CURLE_OPERATION_TIMEDOUT)
            d.errore = "il server non risponde da " + std::to_string(ATTESA) + " s" + chiesta;
        else if (e == CURLE_PEER_FAILED_VERIFICATION || e == CURLE_SSL_CACERT_BADFILE || e == CURLE_SSL_CONNECT_ERROR)
            d.errore = "connessione sicura non verificata con " + d.radice + ": " + Visibile(perche);
        else d.errore = "richiesta " + std::string(metodo) + " " + Visibile(percorso) + " non riuscita: " + Visibile(perche);
        return 0;
    }
    R->curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.codice);
    d.codice = r.codice;
    if (r.xml && r.codice == 207 && !fermata) Dai(*r.xml, nullptr, 0, 1);
    if (d.ricordato) {
        d.ricordato = 0;
        if (r.codice == 401) {   // its method changed since the last sync: asked again, once
            // A fresh handle of the same settings: libcurl keeps the Digest
            // challenge it read while it sent Basic, and takes the next one
            // read over it for a wrong password.
            if (CURL *n = R->curl_easy_duphandle(c)) R->curl_easy_cleanup(c), d.curl = c = n;
            d.metodo = 0;
            R->curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
            return Chiedi(d, metodo, percorso, profondita, corpo, tipo, altre, r);
        }
    }
    // Once the server has told its method, the credentials go with the first
    // request: one round trip each, not two.
    if (!d.metodo && r.codice != 401 && (r.basic || r.digest)) {
        d.metodo = r.digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC;
        R->curl_easy_setopt(c, CURLOPT_HTTPAUTH, d.metodo);
    }
    if (r.codice == 401) {
        d.errore = d.utente.empty()  ? "il server chiede un utente: mettilo nell'indirizzo (https://utente@server/...)"
                   : d.parola.empty() ? "il server chiede la parola d'ordine dell'utente " + d.utente +
                                            ": dalla con --server-password-fd=N, password_command in " NOME_SYNC " o ~/.netrc"
                                      : "il server non accetta l'utente " + d.utente + " con quella parola d'ordine";
        return 1;
    }
    return 1;
}

std::string Intestazione(const char *radice, const std::string &dentro) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<") + radice +
           " xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\" xmlns:CS=\"http://calendarserver.org/ns/\">" + dentro + "</" + radice + ">";
}

// A PROPFIND of props at percorso; 1 with its responses, 0 with d.errore.
int Proprieta(DAV &d, const std::string &percorso, const char *profondita, const std::string &props,
              std::vector<VOCE> &voci) {
    std::string corpo = Intestazione("D:propfind", "<D:prop>" + props + "</D:prop>");
    RISPOSTA r;
    LETTORE_XML x;
    r.xml = &x;
    if (!Chiedi(d, "PROPFIND", percorso, profondita, &corpo, "application/xml; charset=utf-8", {}, r)) return 0;
    if (r.codice == 401) return 0;
    if (r.codice != 207) {
        d.errore = "PROPFIND " + Visibile(percorso) + ": il server risponde " + std::to_string(r.codice);
        return 0;
    }
    if (!Letto(x)) {
        d.errore = "PROPFIND " + Visibile(percorso) + ": " + x.errore;
        return 0;
    }
    voci.insert(voci.end(), std::make_move_iterator(x.voci.begin()), std::make_move_iterator(x.voci.end()));
    return 1;
}

// What discovery asks of the path the URL names: all it may need there,
// so that a URL naming the collection costs one request; a collection's
// own token (or ctag) tells a later sync whether it changed.
const char SCOPERTA[] = "<D:resourcetype/><D:current-user-principal/><C:addressbook-home-set/><D:supported-report-set/>"
                        "<D:sync-token/><CS:getctag/>";

// The path the URL stands for after the redirects of the same server, and
// its responses to the discovery's PROPFIND when it answered one (207).
int Segui(DAV &d, std::string &percorso, std::vector<VOCE> &voci) {
    for (int salti = 0; salti < 5; ++salti) {
        voci.clear();
        std::string corpo = Intestazione("D:propfind", std::string("<D:prop>") + SCOPERTA + "</D:prop>");
        RISPOSTA r;
        LETTORE_XML x;
        r.xml = &x;
        if (!Chiedi(d, "PROPFIND", percorso, "0", &corpo, "application/xml; charset=utf-8", {}, r)) return 0;
        // One it cannot read is not asked again: it would come as it came.
        if (r.codice == 207 && !Letto(x)) {
            d.errore = "PROPFIND " + Visibile(percorso) + ": " + x.errore;
            return 0;
        }
        voci = std::move(x.voci);
        if (r.codice < 300 || r.codice >= 400) return r.codice == 401 ? 0 : 1;
        std::string dove;
        if (Risolvi(d, percorso, r.dove, 1, dove) != 1) {
            d.errore = "il server rimanda a " + Visibile(r.dove) + ", un altro indirizzo: usa quello";
            return 0;
        }
        percorso = dove;
    }
    d.errore = "troppi rimandi da " + Visibile(percorso);
    return 0;
}

}  // namespace

long ImpostaAttesaSincro(long secondi) {
    long prima = ATTESA;
    // At least 1, because 0 would switch libcurl's stall check off. The old value is returned so
    // that a caller can put it back.
    ATTESA = std::max(secondi, 1L);
    return prima;
}

long ImpostaDurataSincro(long secondi) {
    long prima = DURATA;
    DURATA = std::max(secondi, 1L);
    return prima;
}

int LeggiMultistatus(const std::string &corpo, const std::vector<size_t> &pezzi, std::vector<VOCE_DAV> &voci,
                     std::string *token, std::string &errore) {
    if (!CaricaRete(errore)) return 0;
    LETTORE_XML l;
    size_t i = 0;
    for (size_t n : pezzi) {
        n = std::min(n, corpo.size() - i);
        Dai(l, corpo.data() + i, n, 0);
        i += n;
    }
    Dai(l, corpo.data() + i, corpo.size() - i, 1);
    errore = l.errore;
    voci = std::move(l.voci);
    if (token) *token = l.token;
    return Letto(l);
}

size_t ImpostaLottoSincro(size_t n) {
    size_t prima = LOTTO;
    LOTTO = std::max<size_t>(n, 1);
    return prima;
}

namespace {

// The URL with each '@' of its authority but the last written %40: an
// e-mail as the user (https://anna@example.org@host/) ends at the last.
std::string ConUtente(const std::string &url) {
    const size_t a = url.find("://");
    if (a == std::string::npos) return url;
    const size_t inizio = a + 3, fine = std::min(url.find_first_of("/?#", inizio), url.size());
    const size_t ultima = fine > inizio ? url.rfind('@', fine - 1) : std::string::npos;
    if (ultima == std::string::npos || ultima < inizio) return url;
    std::string r = url.substr(0, inizio);
    for (size_t k = inizio; k < ultima; ++k) r += url[k] == '@' ? std::string("%40") : std::string(1, url[k]);
    return r + url.substr(ultima);
}

}  // namespace

std::string DavIndirizzo(const DAV &d, const std::string &percorso, const std::string *utente) {
    const std::string schema = Schema(d), porta = schema == "https" ? ":443" : ":80";
    std::string o = d.radice.substr(schema.size() + 3);
    for (char &c : o) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (o.size() > porta.size() && o.compare(o.size() - porta.size(), porta.size(), porta) == 0)
        o.erase(o.size() - porta.size());
    const std::string &u = utente ? *utente : d.utente;
    return schema + "://" + (u.empty() ? "" : Cifra(u) + "@") + o + percorso;
}

int DavDentro(DAV &d, const std::string &rubrica, const std::string &href) {
    std::string p;
    const int m = Membro(d, Forma(rubrica), href, p);
    if (m < 0 && d.fuori.size() < 100) d.fuori.push_back(href);
    return m == 1;
}

int DavApri(DAV &d, const std::string &url, const std::string &parola) {
    static int pronta = 0;
    if (!CaricaRete(d.errore)) return 0;
    if (!pronta) {
        R->curl_global_init(CURL_GLOBAL_DEFAULT);
        R->xmlInitParser();
        pronta = 1;
    }
    DavChiudi(d);
    d = DAV();
    CURLU *u = R->curl_url();
    CURLUcode e = R->curl_url_set(u, CURLUPART_URL, ConUtente(url).c_str(), 0);
    std::string schema = e == CURLUE_OK ? Parte(u, CURLUPART_SCHEME) : "";
    std::string host = Parte(u, CURLUPART_HOST), porta = Parte(u, CURLUPART_PORT);
    char *pw = nullptr;
    int con_parola = R->curl_url_get(u, CURLUPART_PASSWORD, &pw, 0) == CURLUE_OK;   // "user:@host" too
    R->curl_free(pw);
    d.utente = Parte(u, CURLUPART_USER, CURLU_URLDECODE);
    d.percorso = Parte(u, CURLUPART_PATH);
    R->curl_url_cleanup(u);
    if (e != CURLUE_OK) {
        d.errore = "indirizzo non valido: " + url;
        return 0;
    }
    if (schema != "https" && schema != "http") {
        d.errore = "indirizzo non valido (serve https://...): " + url;
        return 0;
    }
    if (con_parola) {
        // The password would stay in the shell's history and in KARNELIO.SYNC.
        d.errore = "l'indirizzo contiene una parola d'ordine: toglila, e dalla con --server-password-fd";
        return 0;
    }
    if (schema == "http" && !Loopback(host)) {
        d.errore = "http:// senza cifratura solo verso questa macchina (127.0.0.1, ::1, localhost); per " + host +
                   " usa https://";
        return 0;
    }
    if (!Canonico(d.percorso.empty() ? "/" : d.percorso, d.percorso)) {
        d.errore = "indirizzo non valido: " + url;
        return 0;
    }
    d.radice = schema + "://" + host + (porta.empty() ? "" : ":" + porta);
    d.host = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    CURL *c = R->curl_easy_init();
    if (!c) {
        d.errore = "libcurl non si avvia";
        return 0;
    }
    d.curl = c;
    R->curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    R->curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    R->curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    R->curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy of the environment would see the password of plain http;
    // over https it gets a tunnel (CONNECT) and the password stays inside TLS.
    if (schema == "http") R->curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    R->curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    R->curl_easy_setopt(c, CURLOPT_USERAGENT, "karnelio/" KARNELIO_VERSIONE);
    R->curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Corpo);
    R->curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Testata);
    DavCredenziali(d, d.utente, parola);
    return 1;
}

int DavFidati(DAV &d, const std::string &file) {
    CURL *c = static_cast<CURL *>(d.curl);
    if (!c || file.empty()) return 1;
    // Beside the system's store, not instead of it: its directory, which
    // libcurl's OpenSSL reads together with the file.
    char *sistema = nullptr;
    if (R->curl_easy_getinfo(c, CURLINFO_CAPATH, &sistema) != CURLE_OK || !sistema) sistema = const_cast<char *>("/etc/ssl/certs");
    return R->curl_easy_setopt(c, CURLOPT_CAPATH, sistema) == CURLE_OK &&
           R->curl_easy_setopt(c, CURLOPT_CAINFO, file.c_str()) == CURLE_OK;
}

void DavCredenziali(DAV &d, const std::string &utente, const std::string &parola) {
    // Overwritten in place before the assignment, which might free the old buffer with its
    // contents intact. So parola must not refer to d.parola, while utente may be d.utente, as in
    // DavApri.
    std::fill(d.parola.begin(), d.parola.end(), '\0');
    d.utente = utente;
    d.parola = parola;
    CURL *c = static_cast<CURL *>(d.curl);
    if (!c || d.utente.empty()) return;
    // With no method known yet, both are allowed and libcurl chooses after the first challenge.
    R->curl_easy_setopt(c, CURLOPT_HTTPAUTH, d.metodo ? d.metodo : static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    R->curl_easy_setopt(c, CURLOPT_USERNAME, d.utente.c_str());
    R->curl_easy_setopt(c, CURLOPT_PASSWORD, d.parola.c_str());
}

void DavRicorda(DAV &d, const std::string &metodo) {
    const long m = metodo == "basic" ? CURLAUTH_BASIC : metodo == "digest" ? CURLAUTH_DIGEST : 0;
    // Has an effect only after DavApri and with a user set; an unknown word is ignored and the
    // method is learned as usual.
    if (!m || !d.curl || d.utente.empty()) return;
    d.metodo = m, d.ricordato = 1;
    R->curl_easy_setopt(static_cast<CURL *>(d.curl), CURLOPT_HTTPAUTH, m);
}

std::string DavMetodo(const DAV &d) {
    // A remembered method that no answer has confirmed yet gives "".
    return d.ricordato ? "" : d.metodo == CURLAUTH_BASIC ? "basic" : d.metodo == CURLAUTH_DIGEST ? "digest" : "";
}

void DavChiudi(DAV &d) {
    // d.curl is set only once the libraries are loaded, so R is not null here. A second call finds
    // a null handle and frees nothing.
    if (d.curl) R->curl_easy_cleanup(static_cast<CURL *>(d.curl));
    d.curl = nullptr;
    std::fill(d.parola.begin(), d.parola.end(), '\0');
}

int DavTrovaRubrica(DAV &d, std::string &rubrica, std::vector<std::string> &elenco) {
    elenco.clear();
    std::string percorso = d.percorso;
    std::vector<VOCE> voci;
    // A server's root: where it keeps CardDAV, if it says (RFC 6764).
    if (percorso == "/") {
        std::string noto = "/.well-known/carddav";
        if (!Segui(d, noto, voci)) return 0;
        if (d.codice == 207 || SenzaBarra(noto) != "/.well-known/carddav") percorso = noto;
        if (d.codice != 207) voci.clear();
    } else if (!Segui(d, percorso, voci)) {
        return 0;
    }
    if (voci.empty() && !Proprieta(d, percorso, "0", SCOPERTA, voci)) return 0;
    std::string casa, principale;
    for (const VOCE &v : voci) {
        if (v.rubrica) {
            rubrica = percorso;
            elenco.push_back(percorso);
            d.offre_sync = v.sync;
            d.segno = !v.token.empty() ? v.token : v.ctag;
            return 1;
        }
        if (!v.casa.empty()) casa = Href(d, percorso, v.casa);
        if (!v.principale.empty()) principale = Href(d, percorso, v.principale);
    }
    if (casa.empty() && !principale.empty()) {
        voci.clear();
        if (!Proprieta(d, principale, "0", "<C:addressbook-home-set/>", voci)) return 0;
        for (const VOCE &v : voci)
            if (!v.casa.empty()) casa = Href(d, principale, v.casa);
    }
    if (casa.empty()) casa = percorso;
    voci.clear();
    if (!Proprieta(d, casa, "1", "<D:resourcetype/><D:sync-token/><CS:getctag/>", voci)) return 0;
    for (const VOCE &v : voci)
        if (std::string p = Href(d, casa, v.href); v.rubrica && !p.empty())
            elenco.push_back(p), d.segno = !v.token.empty() ? v.token : v.ctag;
    if (elenco.size() == 1) {
        rubrica = elenco[0];
        return 1;
    }
    if (elenco.empty()) {
        d.errore = "nessuna rubrica su " + Visibile(d.radice + percorso);
        return 0;
    }
    d.errore = "su " + d.radice + " ci sono " + std::to_string(elenco.size()) + " rubriche, indicane una:";
    for (const auto &e : elenco) d.errore += "\n  " + Visibile(DavIndirizzo(d, e));
    return 0;
}

int DavElenco(DAV &d, const std::string &rubrica, std::vector<SCHEDA_DAV> &schede, std::string *token) {
    std::vector<VOCE> voci;
    if (token) token->clear();
    if (!Proprieta(d, rubrica, "1", token ? "<D:getetag/><D:resourcetype/><D:sync-token/>" : "<D:getetag/><D:resourcetype/>",
                   voci))
        return 0;
    const std::string r = Forma(rubrica);
    std::set<std::string> visti;   // one card listed in two spellings is one
    for (const VOCE &v : voci) {
        std::string p;
        const int m = Membro(d, r, v.href, p);
        if (m < 0) return 0;
        if (token && m == 2) *token = v.token;
        if (m != 1 || !v.trovata || v.collezione || !visti.insert(p).second) continue;
        schede.push_back({p, v.etag, ""});
    }
    return 1;
}

int DavOffreSync(DAV &d, const std::string &rubrica) {
    std::vector<VOCE> voci;
    // -1 means the question failed, 0 that the server lacks the report. Being nonzero, -1 must not
    // be taken for a yes.
    if (!Proprieta(d, rubrica, "0", "<D:supported-report-set/>", voci)) return -1;
    for (const VOCE &v : voci)
        if (v.sync) return 1;
    return 0;
}

int DavSync(DAV &d, const std::string &rubrica, const std::string &token, std::vector<SCHEDA_DAV> &cambiate,
            std::vector<std::string> &tolte, std::string &nuovo) {
    std::string corpo = Intestazione("D:sync-collection", "<D:sync-token>" + Xml(token) +
                                                              "</D:sync-token><D:sync-level>1</D:sync-level>"
                                                              "<D:prop><D:getetag/></D:prop>");
    RISPOSTA r;
    LETTORE_XML x;
    r.xml = &x;
    if (!Chiedi(d, "REPORT", rubrica, "0", &corpo, "application/xml; charset=utf-8", {}, r) || r.codice == 401)
        return 0;
    if (r.codice != 207 || !Letto(x)) {
        d.errore = r.codice == 403 || r.codice == 409
                       ? "il server non riconosce più lo stato dell'ultima sincronizzazione (" + std::to_string(r.codice) + ")"
                       : r.codice == 207 ? "sync-collection su " + Visibile(rubrica) + ": " + x.errore
                                         : "sync-collection su " + Visibile(rubrica) + ": il server risponde " + std::to_string(r.codice);
        return 0;
    }
    nuovo = x.token;
    const std::string c = Forma(rubrica);
    std::set<std::string> visti;
    for (const VOCE &v : x.voci) {
        std::string p;
        const int m = Membro(d, c, v.href, p);
        if (m < 0) return 0;
        // The collection itself 507: the server cut the answer short (RFC
        // 6578), and what it left out must never be read as gone.
        if (m == 2 && v.stato == 507) {
            d.errore = "sync-collection su " + Visibile(rubrica) + ": il server ha dato solo una parte dei cambiamenti (507)";
            return 0;
        }
        if (m != 1 || !visti.insert(p).second) continue;
        if (v.stato == 404) tolte.push_back(p);
        else if (v.trovata) cambiate.push_back({p, v.etag, ""});
    }
    return 1;
}

int DavPrendi(DAV &d, const std::string &rubrica, const std::vector<std::string> &href, std::vector<SCHEDA_DAV> &schede) {
    const std::string c = Forma(rubrica);
    for (size_t i = 0, lotto = LOTTO; i < href.size();) {
        const size_t n = std::min(lotto, href.size() - i);
        // By the client's spelling each is asked in, the href the caller gave:
        // an answer for one not asked for (or asked once, answered twice) is dropped.
        std::unordered_map<std::string, const std::string *> chiesti;
        std::string dentro = "<D:prop><D:getetag/><C:address-data/></D:prop>";
        for (size_t j = i; j < i + n; ++j) {
            const std::string f = Forma(href[j]);
            chiesti.emplace(f, &href[j]);
            dentro += "<D:href>" + Xml(f) + "</D:href>";
        }
        std::string corpo = Intestazione("C:addressbook-multiget", dentro);
        RISPOSTA r;
        LETTORE_XML x;
        r.xml = &x;
        if (!Chiedi(d, "REPORT", rubrica, "1", &corpo, "application/xml; charset=utf-8", {}, r) || r.codice == 401)
            return 0;
        // Large cards, more than one answer should hold: fewer at a time.
        if (r.codice == 207 && x.pieno && n > 1) {
            lotto = (n + 1) / 2;
            continue;
        }
        if (r.codice != 207 || !Letto(x)) {
            d.errore = "addressbook-multiget su " + Visibile(rubrica) + ": " +
                       (r.codice == 207 ? x.errore : "il server risponde " + std::to_string(r.codice));
            return 0;
        }
        for (VOCE &v : x.voci) {
            std::string p;
            auto k = Risolvi(d, c, v.href, 0, p) == 1 ? chiesti.find(p) : chiesti.end();
            if (k == chiesti.end() || !v.trovata || (v.dati.empty() && !v.grande)) continue;
            schede.push_back({*k->second, v.etag, std::move(v.dati), v.grande});
            chiesti.erase(k);
        }
        i += n;
    }
    return 1;
}

int DavMetti(DAV &d, const std::string &href, const std::string &vcard, const std::string &etag, std::string &nuovo) {
    RISPOSTA r;
    std::string condizione = etag.empty() ? "If-None-Match: *" : "If-Match: " + etag;
    if (!Chiedi(d, "PUT", href, nullptr, &vcard, "text/vcard; charset=utf-8", {condizione}, r) || r.codice == 401)
        return 0;
    if (r.codice == 412) {
        d.errore = etag.empty() ? "scheda " + Visibile(href) + ": il server ne ha già una a quell'indirizzo"
                                : "scheda " + Visibile(href) + ": è cambiata sul server nel frattempo";
        return 0;
    }
    if (r.codice < 200 || r.codice >= 300) {
        d.errore = "scheda " + Visibile(href) + ": il server la rifiuta (" + std::to_string(r.codice) + ")";
        return 0;
    }
    nuovo = r.etag;
    return 1;
}

int DavTogli(DAV &d, const std::string &href, const std::string &etag) {
    RISPOSTA r;
    std::vector<std::string> condizione;
    if (!etag.empty()) condizione.push_back("If-Match: " + etag);
    if (!Chiedi(d, "DELETE", href, nullptr, nullptr, nullptr, condizione, r) || r.codice == 401) return 0;
    if (r.codice == 412) {
        d.errore = "scheda " + Visibile(href) + ": è cambiata sul server nel frattempo, non la tolgo";
        return 0;
    }
    if (r.codice < 200 || r.codice >= 300) {
        d.errore = "scheda " + Visibile(href) + ": il server non la toglie (" + std::to_string(r.codice) + ")";
        return 0;
    }
    return 1;
}

int DavLeggi(DAV &d, const std::string &href, SCHEDA_DAV &s) {
    RISPOSTA r;
    r.tetto = TETTO_SCHEDA;
    if (!Chiedi(d, "GET", href, nullptr, nullptr, nullptr, {}, r) || r.codice == 401) return 0;
    if (r.codice != 200) {
        d.errore = "scheda " + Visibile(href) + ": il server risponde " + std::to_string(r.codice);
        return 0;
    }
    curl_off_t detti = -1;   // the length the server told, when it did
    R->curl_easy_getinfo(static_cast<CURL *>(d.curl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &detti);
    s = {href, r.etag, std::move(r.corpo), r.oltre ? std::max(r.giunti, static_cast<size_t>(std::max<curl_off_t>(detti, 0))) : 0};
    return 1;
}
