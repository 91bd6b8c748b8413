// Printing: records as a plain UTF-8 text job for the default destination of
// the print service, whose own filters lay it out. The text is sent as it is
// made, so the whole book costs one pass over the file and a few buffers.
#include <cups/cups.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "console/gui.h"
#include "screens/comune.h"

namespace {

constexpr int RECORD_PER_FOGLIO = 60;
constexpr int COLONNA = 21;                  // a field and the gap after it, as on the page list
constexpr size_t MANDATA = 64 * 1024;        // text sent in one write

// The bound: from the last step the service took to the dialog, 10 s. The
// job's own connection gives up 2 s early, so that a cancel still fits: a
// live service answers one in milliseconds, and libcups spends up to 1 s of
// the 2 waiting for a "100 Continue" before it reads the answer. libcups asks
// every PASSO whether to go on waiting, so a wait ends at most that late.
// Were the job's wait to overrun, the cancel still gets MINIMO, enough to hand
// its request to the socket: no cancel is left unsent.
using Cronometro = std::chrono::steady_clock;
using std::chrono::milliseconds;
milliseconds ATTESA{10000};   // a test shortens it: ImpostaAttesaStampa
constexpr milliseconds RISERVA{2000};
constexpr milliseconds MINIMO{500};
constexpr milliseconds PASSO{200};

}  // namespace

double ImpostaAttesaStampa(double secondi) {
    double prima = std::chrono::duration<double>(ATTESA).count();
    ATTESA = std::chrono::duration_cast<milliseconds>(std::chrono::duration<double>(secondi));
    return prima;
}

namespace {

enum Esito { INVIATA, NESSUNA_STAMPANTE, NON_RIUSCITA };

// The print library is opened when S is first pressed, not at every start:
// libcups pulls some thirty libraries in (Kerberos, GnuTLS, Avahi, D-Bus...),
// 4.5 MB resident in a start that never prints, and a machine without it
// could not start the program at all. By its versioned name: the bare one
// comes only with the headers.
const char *libreria = "libcups.so.2";

#define VOCI_CUPS(X)                                                                                    \
    X(cupsCancelJob2) X(cupsCreateJob) X(cupsEncryption) X(cupsFinishDocument) X(cupsFreeDests)        \
    X(cupsGetNamedDest) X(cupsServer) X(cupsSetPasswordCB2) X(cupsSetServer) X(cupsStartDocument)      \
    X(cupsWriteRequestData) X(httpClose) X(httpConnect2) X(httpError) X(httpSetTimeout) X(ippPort)

// The entry points printing uses, typed by the headers; null until opened.
struct VociCups {
#define VOCE(f) decltype(&::f) f;
    VOCI_CUPS(VOCE)
#undef VOCE
};
const VociCups *cups = nullptr;

// 1 when the library and every entry point are there. One that lacks an
// entry point is closed again and counts as missing; either is tried anew
// at the next S.
int Carica() {
    static VociCups voci;
    if (cups) return 1;
    void *h = dlopen(libreria, RTLD_NOW | RTLD_LOCAL);
    if (!h) return 0;
    int tutte = 1;
#define VOCE(f) tutte &= (voci.f = reinterpret_cast<decltype(&::f)>(dlsym(h, #f))) != nullptr;
    VOCI_CUPS(VOCE)
#undef VOCE
    if (!tutte) {
        dlclose(h);
        return 0;
    }
    cups = &voci;
    return 1;
}

Cronometro::time_point scadenza;

int AncoraAttesa(http_t *, void *) { return Cronometro::now() < scadenza ? 1 : 0; }

// A cancel that a frozen service has not read yet. cupsd answers a request's
// "100 Continue" before it reads the body, and drops the request when that
// write fails: on a closed connection the cancel would be lost. Kept open, it
// is carried out when the service wakes; closed when the next job begins.
http_t *sospesa = nullptr;

// A password asked for on the terminal would land behind the screen and
// block it: a service that wants one refuses the job instead.
const char *NessunaParola(const char *, http_t *, const char *, const char *, void *) { return nullptr; }

// The field's glyphs in UTF-8, the blank filler as a space, padded to
// larghezza columns (0: not padded).
void Campo(std::string &o, const char *campo, size_t larghezza) {
    char u[3];
    size_t n = 0;
    for (const char *p = campo; *p; ++p, ++n) o.append(u, static_cast<size_t>(cp437::Utf8(static_cast<unsigned char>(*p), u)));
    if (n < larghezza) o.append(larghezza - n, ' ');
}

void FineRiga(std::string &o) {
    while (!o.empty() && o.back() == ' ') o.pop_back();
    o += '\n';
}

void Riga(std::string &o, const DATI *b) {
    Campo(o, b->FIELD1, COLONNA);
    Campo(o, b->FIELD2, COLONNA);
    Campo(o, b->FIELD3, 0);
    FineRiga(o);
}

// The heading of a sheet: the book's name and the date, the sheet's number
// when the whole book is printed (foglio 0: a single record), the column titles.
void Intestazione(std::string &o, int foglio) {
    Orologio t = Adesso();
    char s[80];
    snprintf(s, sizeof s, "Rubrica KARNELIO - %d/%d/%d", t.giorno, t.mese, t.anno);
    o += s;
    if (foglio) o += " - Pagina " + std::to_string(foglio);
    o += "\n\n";
    Campo(o, "COGNOME:", COLONNA);
    Campo(o, "NOME:", COLONNA);
    Campo(o, "TEL.:", 0);
    FineRiga(o);
}

std::string Titolo(const DATI *blocco) {
    if (!blocco) return "Karnelio - rubrica completa";
    std::string t = "Karnelio - ";
    Campo(t, blocco->FIELD1, 0);
    t += ' ';
    Campo(t, blocco->FIELD2, 0);
    while (t.back() == ' ') t.pop_back();
    return t;
}

// One job on its own connection to the print service.
struct Lavoro {
    http_t *http = nullptr;
    cups_dest_t *dest = nullptr;
    int id = 0;
    std::string testo;
    std::string server;
    int porta = 0;
    Cronometro::time_point ultimo;   // when the service last took a step

    ~Lavoro() {
        if (dest) cups->cupsFreeDests(1, dest);
        if (http) cups->httpClose(http);
    }

    void Proroga() {
        ultimo = Cronometro::now();
        scadenza = ultimo + ATTESA - RISERVA;
    }

    // A connection that gives up once scadenza has passed.
    http_t *Connetti() const {
        auto resta = std::chrono::duration_cast<milliseconds>(scadenza - Cronometro::now());
        http_t *h = cups->httpConnect2(server.c_str(), porta, nullptr, AF_UNSPEC, cups->cupsEncryption(), 1,
                                 static_cast<int>(std::max(resta, PASSO).count()), nullptr);
        if (h) cups->httpSetTimeout(h, std::chrono::duration<double>(PASSO).count(), AncoraAttesa, nullptr);
        return h;
    }

    // The server named now (CUPS_SERVER, client.conf), so that a change made
    // while the program runs counts, as it would for a new lp.
    int Trova() {
        cups->cupsSetServer(nullptr);
        cups->cupsSetPasswordCB2(NessunaParola, nullptr);
        server = cups->cupsServer();
        porta = cups->ippPort();
        Proroga();
        http = Connetti();
        if (!http) return 0;
        // PRINTER, LPDEST and lpoptions first, then the server's default.
        dest = cups->cupsGetNamedDest(http, nullptr, nullptr);
        return dest != nullptr;
    }

    // The destination's options go with the job, as lp sends them.
    int Crea(const std::string &titolo) {
        Proroga();
        id = cups->cupsCreateJob(http, dest->name, titolo.c_str(), dest->num_options, dest->options);
        if (!id) return 0;
        Proroga();
        return cups->cupsStartDocument(http, dest->name, id, titolo.c_str(), CUPS_FORMAT_TEXT, 1) ==
               HTTP_STATUS_CONTINUE;
    }

    int Manda() {
        Proroga();
        int ok = testo.empty() || cups->cupsWriteRequestData(http, testo.data(), testo.size()) == HTTP_STATUS_CONTINUE;
        testo.clear();
        return ok;
    }

    int Chiudi() {
        if (!Manda()) return 0;
        Proroga();
        return cups->cupsFinishDocument(http, dest->name) < IPP_STATUS_REDIRECTION_OTHER_SITE;
    }

    // A job that broke off is not left waiting in the queue for the rest of
    // its document. Its connection may be stuck behind a full socket, so it is
    // closed (cupsd drops a document whose connection closes before its end:
    // what was sent is never printed) and the cancel goes over a fresh one, in
    // what is left of the bound less the last PASSO that libcups may wait over.
    void Annulla() {
        if (!id) return;
        cups->httpClose(http);
        http = nullptr;
        scadenza = std::max(ultimo + ATTESA - PASSO, Cronometro::now() + MINIMO);
        http_t *h = Connetti();
        if (!h) return;
        if (cups->cupsCancelJob2(h, dest->name, id, 0) >= IPP_STATUS_REDIRECTION_OTHER_SITE &&
            cups->httpError(h) == ETIMEDOUT)
            sospesa = h;
        else
            cups->httpClose(h);
    }
};

int Componi(Lavoro &l, const DATI *blocco) {
    if (blocco) {
        Intestazione(l.testo, 0);
        Riga(l.testo, blocco);
        return 1;
    }
    static DATI serie[SERIE];
    int64_t k = 0;
    Intestazione(l.testo, 1);
    for (;;) {
        int n = LeggiSerie(k + 1, serie, SERIE);
        if (n < 0) return 0;
        for (int i = 0; i < n; ++i, ++k) {
            if (k && k % RECORD_PER_FOGLIO == 0) {
                l.testo += '\f';
                Intestazione(l.testo, static_cast<int>(k / RECORD_PER_FOGLIO + 1));
            }
            Riga(l.testo, &serie[i]);
            if (l.testo.size() >= MANDATA && !l.Manda()) return 0;
        }
        if (n < SERIE) return 1;
    }
}

int Invia(const DATI *blocco) {
    if (!Carica()) return NESSUNA_STAMPANTE;
    if (sospesa) cups->httpClose(sospesa);
    sospesa = nullptr;
    Lavoro l;
    l.testo.reserve(MANDATA + 256);
    if (!l.Trova()) return NESSUNA_STAMPANTE;
    if (!l.Crea(Titolo(blocco)) || !Componi(l, blocco) || !l.Chiudi()) {
        l.Annulla();
        return NON_RIUSCITA;
    }
    return INVIATA;
}

}  // namespace

void LibreriaStampa(const char *nome) {
    if (sospesa) cups->httpClose(sospesa);
    sospesa = nullptr;
    cups = nullptr;
    libreria = nome;
}

int Stampa(const DATI *blocco) {
    Accesso(0, "STAMPA");
    int esito = Invia(blocco);
    Accesso(1, "");
    Avviso(esito == INVIATA             ? " Stampa inviata ! [Esc] Torna"
           : esito == NESSUNA_STAMPANTE ? " Nessuna stampante ! [Esc] Torna"
                                        : " Stampa non riuscita ! [Esc] Torna");
    return esito == INVIATA;
}
