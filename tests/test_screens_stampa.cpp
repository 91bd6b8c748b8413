#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "schermi.h"
#include "screens/comune.h"
#include "store/guasti.h"
#include "stampante.h"

namespace {

using stampa::Coda;
using stampa::Lavoro;
using stampa::Servizio;
const int D = tasti::DESTRA, S = tasti::SINISTRA, GIU = tasti::GIU, ESC = tasti::ESC;

const std::string INVIATA = " Stampa inviata ! [Esc] Torna";
const std::string NESSUNA = " Nessuna stampante ! [Esc] Torna";
const std::string FALLITA = " Stampa non riuscita ! [Esc] Torna";
const std::string DOMANDA = " Stampo tutta la rubrica ? [S]i [N]o";

// The bound on a silent service for the tests that wait it out, the shipped
// one back afterwards: above the 2 s the cancel keeps back, with 1 s for the job.
constexpr double ATTESA = 3.0;
struct AttesaBreve {
    double prima = ImpostaAttesaStampa(ATTESA);
    ~AttesaBreve() { ImpostaAttesaStampa(prima); }
};

// What the job's text must be: the heading with the date of the fixed clock
// (and the sheet on a whole book), a blank line, the column titles, then a
// line per record, the three fields in columns 1, 22 and 43.
std::string Intestazione(int foglio) {
    std::string s = "Rubrica KARNELIO - 23/12/2026";
    if (foglio) s += " - Pagina " + std::to_string(foglio);
    return s + "\n\nCOGNOME:             NOME:                TEL.:\n";
}
std::string Colonna(const std::string &s) { return s + std::string(21 - s.size(), ' '); }
std::string RigaDi(const Rec &r) {
    std::string s = Colonna(r.cognome) + Colonna(r.nome) + r.tel;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s + "\n";
}
std::string Libro(const std::vector<Rec> &v) {
    std::string s = Intestazione(1);
    for (size_t i = 0; i < v.size(); ++i) {
        if (i && i % 60 == 0) s += "\f" + Intestazione(static_cast<int>(i / 60 + 1));
        s += RigaDi(v[i]);
    }
    return s;
}

class Stampe : public Schermi {
protected:
    std::unique_ptr<Servizio> servizio_;

    void TearDown() override {
        servizio_.reset();   // its environment back before the fixture's own
        Schermi::TearDown();
    }

    void Avvia(std::vector<Coda> code = {{"karnelio"}}, long limite = 0, int incompiuto = 0) {
        servizio_ = std::make_unique<Servizio>(std::move(code), limite, incompiuto);
        ASSERT_EQ(servizio_->Avvia(), "");
    }
    // A fresh data file, keys pressed one by one, every wait recorded, the clock fixed.
    void Prepara(const std::vector<Rec> &v) {
        Scena(v);
        SeamOrologio({2026, 12, 23, 9, 5, 3});
    }
    // The screen as it looks: the colour of a blank's glyph is not seen (the
    // row mark leaves yellow blanks behind it, which a redraw makes blue).
    static std::string Visto() {
        std::string s = Schermo();
        for (size_t i = 0; i < s.size(); i += 2) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == ' ' || c == 0 || c == 0xFF) s[i + 1] = static_cast<char>(s[i + 1] & 0xF0);
        }
        return s;
    }
    // Where FD stands, as the screens read it.
    static std::string Cursore() {
        return std::to_string(Pos(FD)) + (feof(FD) ? " eof " : " ") + Prossimo();
    }
    // The k-th recorded screen, every row.
    static std::string Schermata(size_t k) {
        std::string s;
        for (int r = 1; r <= 25; ++r) s += SeamSchermataRiga(k, r);
        return s;
    }
};

// What a screen leaves after a run of keys: the cells, where FD stands, the data file.
struct Stato {
    std::string celle, cursore, dat;
    bool operator==(const Stato &) const = default;
};
void PrintTo(const Stato &s, std::ostream *o) {
    *o << "{FD " << s.cursore << ", " << s.dat.size() << " bytes of data file, screen:\n";
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            unsigned char ch = static_cast<unsigned char>(s.celle[static_cast<size_t>((r * 80 + c) * 2)]);
            *o << (ch >= 32 && ch < 127 ? static_cast<char>(ch) : '.');
        }
        *o << "\n";
    }
    *o << "attributes:";
    for (size_t i = 1; i < s.celle.size(); i += 2) *o << (i % 160 == 1 ? "\n" : "") << std::hex << (s.celle[i] & 0xFF) << std::dec << ' ';
    *o << "}";
}

}  // namespace

TEST_F(Stampe, PageListPrintsTheWholeBookAndComesBackAsItWas) {
    ASSERT_NO_FATAL_FAILURE(Avvia());
    struct Caso {
        const char *nome;
        int n;
        std::vector<int> prima;   // keys before S: the page and the mark to come back to
        int risposta;
    };
    const Caso casi[] = {
        {"150 records, page 1", 150, {}, 'S'},
        {"30 records, last page not full, row 4", 30, {D, D, GIU, GIU, GIU}, 's'},
        {"page 2 of 150, row 2", 150, {D, GIU}, 'S'},
        {"answer no", 30, {D, GIU}, 'N'},
    };
    size_t stampati = 0;
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        // The same keys without printing, for what the screen must come back to.
        Prepara(Numerati(c.n));
        for (int k : c.prima) SeamTasto(k);
        SeamTasto('T');
        Visualizzazione();
        Stato senza{Visto(), Cursore(), Dat()};

        Prepara(Numerati(c.n));
        for (int k : c.prima) SeamTasto(k);
        SeamTasti({'S', c.risposta});
        if (c.risposta != 'N') SeamTasto(ESC);
        SeamTasto('T');
        Visualizzazione();
        EXPECT_EQ((Stato{Visto(), Cursore(), Dat()}), senza);
        size_t q = c.prima.size() + 1;   // the wait for the answer
        EXPECT_EQ(Dialogo(q, 36), DOMANDA);
        if (c.risposta == 'N') {
            EXPECT_EQ(SeamSchermate(), q + 2);
            continue;
        }
        ASSERT_EQ(SeamSchermate(), q + 3);
        EXPECT_EQ(Dialogo(q + 1, 29), INVIATA);
        EXPECT_EQ(Schermata(q + 2), Schermata(q - 1));   // the page as before S, mark and all
        ++stampati;
        auto lavori = servizio_->Lavori("karnelio", stampati);
        ASSERT_EQ(lavori.size(), stampati);
        EXPECT_EQ(lavori.back().titolo, "Karnelio - rubrica completa");
        EXPECT_EQ(lavori.back().testo, Libro(Numerati(c.n)));
    }
    // 150 records: three sheets, a form feed before the second and the third.
    std::string t = servizio_->Lavori("karnelio", 1).front().testo;
    EXPECT_EQ(std::count(t.begin(), t.end(), '\f'), 2);
    EXPECT_NE(t.find("\fRubrica KARNELIO - 23/12/2026 - Pagina 3\n\nCOGNOME:"), std::string::npos);
    EXPECT_NE(t.find("\n" + RigaDi(Numerato(120)) + "\f"), std::string::npos);
    EXPECT_EQ(servizio_->Richieste().size(), stampati);   // no job for the "no"
}

TEST_F(Stampe, ViewerAndSearchPrintTheRecordOnDisplay) {
    ASSERT_NO_FATAL_FAILURE(Avvia());
    // Code page 437 letters (É 0x90, ò 0x95, à 0x85), a blank first name
    // and a telephone number made of filler.
    const std::vector<Rec> v = {{"ANDR\x90", "NICOL\x95", "0612"},
                                {"CAF\x85", "", "333"},
                                {"ROSSI", "MARIO", ""},
                                {"ROSSI", "PIA", "06"}};
    struct Caso {
        const char *nome;
        int schermo;              // 0 viewer opened on record aperto, 1 search
        int aperto;
        std::vector<int> tasti;   // up to S
        std::string titolo, riga;
    };
    const Caso casi[] = {
        {"viewer, accented letters", 0, 1, {}, "Karnelio - ANDRÉ NICOLò",
         "ANDRÉ                NICOLò               0612\n"},
        {"viewer, blank first name, after Right", 0, 1, {D}, "Karnelio - CAFà", "CAFà                                      333\n"},
        {"viewer, blank telephone", 0, 3, {}, "Karnelio - ROSSI MARIO", "ROSSI                MARIO\n"},
        {"search, second match", 1, 0, {'R', 'O', tasti::ENTER, D}, "Karnelio - ROSSI PIA",
         "ROSSI                PIA                  06\n"},
        {"search, back to the first", 1, 0, {'R', tasti::ENTER, D, S}, "Karnelio - ROSSI MARIO",
         "ROSSI                MARIO\n"},
    };
    size_t stampati = 0;
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        auto Corsa = [&](bool stampa) {
            Prepara(v);
            for (int k : c.tasti) SeamTasto(k);
            if (stampa) SeamTasti({'s', ESC});
            SeamTasto('T');
            if (c.schermo == 0) {
                Posiziona(c.aperto);
                EXPECT_EQ(Visualizza(1), 1);
            } else {
                Ricerca();
            }
            return Stato{Visto(), Cursore(), Dat()};
        };
        Stato senza = Corsa(false);
        Stato con = Corsa(true);
        EXPECT_EQ(con, senza);
        size_t k = SeamSchermate() - 2;   // the wait for Esc
        EXPECT_EQ(Dialogo(k, 29), INVIATA);
        EXPECT_EQ(Schermata(k + 1), Schermata(k - 1));
        ++stampati;
        auto lavori = servizio_->Lavori("karnelio", stampati);
        ASSERT_EQ(lavori.size(), stampati);
        EXPECT_EQ(lavori.back().titolo, c.titolo);
        EXPECT_EQ(lavori.back().testo, Intestazione(0) + c.riga);
    }
}

TEST_F(Stampe, SearchWithNoMatchPrintsNothing) {
    ASSERT_NO_FATAL_FAILURE(Avvia());
    Prepara(Numerati(3));
    SeamTasti({'Z', tasti::ENTER, 'S', 's', 'T'});
    Ricerca();
    ASSERT_EQ(SeamSchermate(), 5u);
    EXPECT_EQ(Schermata(2), Schermata(4));
    EXPECT_TRUE(MostraVuoto(4));
    EXPECT_TRUE(servizio_->Richieste().empty());
}

TEST_F(Stampe, EveryFailureHasItsDialogAndChangesNothing) {
    struct Caso {
        const char *nome;
        std::vector<Coda> code;
        long limite;
        bool ferma;   // the service stopped before S
        int record;   // 0: whole book from the page list, else the viewer on that record
        std::string dialogo;
        bool illeggibile = false;   // the data file's first pread fails
    };
    const Caso casi[] = {
        {"no default printer, viewer", {{"karnelio", false}}, 0, false, 2, NESSUNA},
        {"no default printer, page list", {{"karnelio", false}}, 0, false, 0, NESSUNA},
        {"service stopped", {{"karnelio"}}, 0, true, 2, NESSUNA},
        {"queue rejecting jobs", {{"karnelio", true, false}}, 0, false, 0, FALLITA},
        {"job broken off by the service", {{"karnelio"}}, 4096, false, 0, FALLITA},
        {"data file unreadable", {{"karnelio"}}, 0, false, 0, FALLITA, true},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Servizio servizio(c.code, c.limite);
        ASSERT_EQ(servizio.Avvia(), "");
        if (c.ferma) servizio.Ferma();
        auto Corsa = [&](bool stampa) {
            Prepara(Numerati(150));
            SeamTasto(D);
            if (stampa && c.record == 0) SeamTasti({'S', 'S', ESC});
            if (stampa && c.record != 0) SeamTasti({'S', ESC});
            SeamTasto('T');
            GuastoDisco guasto{D_READ, 1, EIO};
            if (stampa && c.illeggibile) DiscoGuasto(&guasto);
            if (c.record == 0) {
                Visualizzazione();
                DiscoGuasto(nullptr);
                EXPECT_EQ(guasto.scattato, stampa && c.illeggibile);
            } else {
                Posiziona(c.record);
                Visualizza(1);
            }
            return Stato{Visto(), Cursore(), Dat()};
        };
        Stato senza = Corsa(false);
        Stato con = Corsa(true);
        EXPECT_EQ(con, senza);
        EXPECT_EQ(Dialogo(SeamSchermate() - 2, static_cast<int>(c.dialogo.size())), c.dialogo);
        if (c.ferma) continue;
        // Nothing came out: no job at all, or one that was cancelled or aborted.
        for (const auto &[stato, titolo] : servizio.Richieste()) EXPECT_GE(stato, IPP_JSTATE_CANCELED) << titolo;
        EXPECT_TRUE(servizio.Lavori("karnelio", 0).empty());
    }
}

// Where the print library is missing, or lacks an entry point, S says there
// is no printer and nothing else changes: the service, which the library
// would have reached, gets no job. With the library's own name it prints again.
TEST_F(Stampe, NoPrintLibraryIsNoPrinter) {
    ASSERT_NO_FATAL_FAILURE(Avvia());
    struct Ripristina {
        ~Ripristina() { LibreriaStampa("libcups.so.2"); }
    } ripristina;   // also when an assertion ends the test early
    struct Caso {
        const char *nome;
        const char *libreria;
        int record;   // 0: whole book from the page list, else the viewer on that record
    };
    const Caso casi[] = {
        {"no such library, page list", "libcups-assente.so.2", 0},
        {"no such library, viewer", "libcups-assente.so.2", 2},
        {"a library without the entry points, page list", "libc.so.6", 0},
    };
    auto Corsa = [&](int record, bool stampa) {
        Prepara(Numerati(150));
        SeamTasto(D);
        if (stampa) record ? SeamTasti({'S', ESC}) : SeamTasti({'S', 'S', ESC});
        SeamTasto('T');
        if (record) {
            Posiziona(record);
            Visualizza(1);
        } else {
            Visualizzazione();
        }
        return Stato{Visto(), Cursore(), Dat()};
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        LibreriaStampa(c.libreria);
        Stato senza = Corsa(c.record, false);
        Stato con = Corsa(c.record, true);
        EXPECT_EQ(con, senza);
        size_t k = SeamSchermate() - 2;   // the wait for Esc
        EXPECT_EQ(Dialogo(k, static_cast<int>(NESSUNA.size())), NESSUNA);
        EXPECT_EQ(Schermata(k + 1), Schermata(c.record ? k - 1 : k - 2));   // as before S (and its question)
    }
    EXPECT_TRUE(servizio_->Richieste().empty());
    LibreriaStampa("libcups.so.2");
    Corsa(0, true);
    EXPECT_EQ(Dialogo(SeamSchermate() - 2, static_cast<int>(INVIATA.size())), INVIATA);
    EXPECT_EQ(servizio_->Lavori("karnelio", 1).size(), 1u);
}

// A socket that takes the connection and never answers: the program must give
// up within a bounded time. While it waits, the indicator says STAMPA.
TEST_F(Stampe, ASilentServiceIsGivenUpWithinBoundsWithSTAMPAShown) {
    char modello[] = "/tmp/karnelio-muto-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    struct Via {
        const char *p;
        ~Via() {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    } via{modello};   // also when an assertion ends the test early
    std::string sock = std::string(modello) + "/cups.sock";
    int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(l, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 8), 0);
    stampa::Variabile server("CUPS_SERVER", sock.c_str());
    stampa::Variabile printer("PRINTER", nullptr), lpdest("LPDEST", nullptr);

    // Once the program has connected it has drawn the indicator; it is then
    // waiting for an answer that never comes. The connection is read until
    // the program closes it.
    std::string indicatore;
    std::thread muto([&] {
        int c = accept(l, nullptr, nullptr);
        if (c < 0) return;
        indicatore = TW(65, 17, 11);
        char b[4096];
        while (read(c, b, sizeof b) > 0) {
        }
        close(c);
    });
    Prepara(Numerati(3));
    Posiziona(2);
    SeamTasto('S');
    SeamInAnticipo({ESC});   // typed while it waits: dropped with the indicator
    SeamTasti({ESC, 'T'});
    double secondi;
    {
        AttesaBreve breve;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Visualizza(1), 1);
        secondi = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    shutdown(l, SHUT_RDWR);
    close(l);
    muto.join();
    EXPECT_EQ(indicatore, "[STAMPA]   ");
    EXPECT_LE(secondi, ATTESA + 1.0);   // the bound, and one more for a busy machine
    // The waits: S, the early Esc taken away as the indicator is cleared (had
    // it closed the dialog, the dialog would show here), the dialog's Esc, T.
    ASSERT_EQ(SeamSchermate(), 4u);
    EXPECT_EQ(Tratto(1, 66, 20, 11), std::string(11, ' '));
    EXPECT_EQ(Dialogo(1, 32).find("stampante"), std::string::npos);
    EXPECT_EQ(Dialogo(2, 32), NESSUNA);
    EXPECT_EQ(SeamTastiInCoda(), 0u);
    RecordProperty("secondi", std::to_string(secondi));
}

// The destination is the one every other program would use: PRINTER before
// the server's default.
TEST_F(Stampe, PRINTERChoosesTheQueue) {
    ASSERT_NO_FATAL_FAILURE(Avvia({{"karnelio"}, {"altra", false}}));
    for (const char *scelta : {"altra", ""}) {
        SCOPED_TRACE(scelta);
        stampa::Variabile printer("PRINTER", *scelta ? scelta : nullptr);
        Prepara(Numerati(2));
        SeamTasti({'S', ESC, 'T'});
        Visualizza(1);
        EXPECT_EQ(Dialogo(1, 29), INVIATA);
    }
    auto altra = servizio_->Lavori("altra", 1), karnelio = servizio_->Lavori("karnelio", 1);
    ASSERT_EQ(altra.size(), 1u);
    ASSERT_EQ(karnelio.size(), 1u);
    EXPECT_EQ(altra[0].titolo, "Karnelio - COGNOME001 NOME001");
    EXPECT_EQ(karnelio[0].testo, altra[0].testo);
}

// A service that freezes in the middle of a job, stopped as a process is with
// its socket still open: the dialog comes within the bound (shortened here,
// the cancel's 2 s of it kept) from the moment it stopped taking the document,
// and once it wakes no job of ours is left in its queue or printed. Either
// the cancel, waiting in its socket, is carried out; or, when a new print has
// closed that socket before the service woke, the document that never reached
// its end is dropped, and the job, held for the rest of it, is aborted once
// that wait is over (shortened too).
TEST_F(Stampe, AServiceFrozenMidJobIsGivenUpInTimeAndKeepsNoJob) {
    struct Caso {
        const char *nome;
        bool riprova;   // a print from the viewer while the service is still frozen
        int incompiuto;
        ipp_jstate_t fine;
    };
    const Caso casi[] = {
        {"woken while the cancel waits", false, 0, IPP_JSTATE_CANCELED},
        {"woken after a new print dropped the cancel", true, 2, IPP_JSTATE_ABORTED},
    };
    // A book far larger than the sockets between the two hold, so that the
    // program is still sending when the service stops.
    std::vector<Rec> v;
    for (int k = 1; k <= 600000; ++k) {
        std::string n = std::to_string(10000000 + k).substr(1);
        v.push_back({"COGNOME" + n, "NOME" + n, n});
    }
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        servizio_.reset();
        ASSERT_NO_FATAL_FAILURE(Avvia({{"karnelio"}}, 0, c.incompiuto));
        Prepara(v);
        SeamTasti({'S', 'S', ESC, 'T'});
        AttesaBreve breve;   // also for the print tried while the service is frozen
        // The document has begun to arrive once the service holds a file of
        // some length besides the job's own c-file: it is stopped then.
        std::atomic<bool> finito{false};
        std::optional<std::chrono::steady_clock::time_point> fermo;
        std::thread guardia([&] {
            std::filesystem::path spool = servizio_->Cartella() / "spool";
            while (!finito) {
                std::error_code ec;
                for (const auto &f : std::filesystem::directory_iterator(spool, ec)) {
                    std::error_code e;
                    if (f.path().filename().string()[0] != 'c' && f.file_size(e) > 0 && !e) {
                        servizio_->Sospendi();
                        fermo = std::chrono::steady_clock::now();
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        Visualizzazione();
        auto tornato = std::chrono::steady_clock::now();
        finito = true;
        guardia.join();
        ASSERT_TRUE(fermo.has_value()) << "the service was never seen taking the document";
        double secondi = std::chrono::duration<double>(tornato - *fermo).count();
        ASSERT_EQ(SeamSchermate(), 4u);
        EXPECT_EQ(Dialogo(2, static_cast<int>(FALLITA.size())), FALLITA);
        EXPECT_LE(secondi, ATTESA + 1.0);   // the bound, and one more for a busy machine
        RecordProperty(c.riprova ? "secondi_riprova" : "secondi", std::to_string(secondi));
        if (c.riprova) {
            SeamTasti({'S', ESC, 'T'});
            Posiziona(1);
            Visualizza(1);
            EXPECT_EQ(Dialogo(SeamSchermate() - 2, static_cast<int>(NESSUNA.size())), NESSUNA);
        }

        // Woken, the service is given 20 s to settle; then every job it knows
        // of has ended without being printed.
        servizio_->Riprendi();
        auto Aperti = [&] {
            size_t n = 0;
            for (const auto &r : servizio_->Richieste()) n += r.first < IPP_JSTATE_CANCELED;
            return n;
        };
        for (auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             Aperti() && std::chrono::steady_clock::now() < fine;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto richieste = servizio_->Richieste();
        ASSERT_EQ(richieste.size(), 1u);
        EXPECT_EQ(richieste[0].first, c.fine);
        EXPECT_TRUE(servizio_->Lavori("karnelio", 0).empty());
    }
}

// What the program ships with, read rather than waited out: 10 s.
TEST(AttesaStampa, TheShippedBoundIsTenSeconds) {
    double d = ImpostaAttesaStampa(ATTESA);
    ImpostaAttesaStampa(d);
    EXPECT_EQ(d, 10.0);
}
