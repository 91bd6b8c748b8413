// A terminal screen as tmux capture-pane -e -p -N writes it, read from
// standard input, drawn as an SVG picture on standard output: the program's
// colours in the VGA palette they stand for, the line and block glyphs of the
// code page drawn as shapes, so that frames join whatever font the viewer has.
// A glyph in the colour of its background is left out, as the eye misses it:
// a typed password never reaches the file.
//
//   schermata_svg COLUMNS ROWS [CURSOR_X CURSOR_Y]   (cursor 0-based, as tmux gives it)
//
// With --giro it draws the tour: the files named, each a capture with a
// first line "MILLISECONDS CURSOR_FLAG CURSOR_X CURSOR_Y", become the frames
// of one animation, each shown for its time and the last held, every frame
// drawn as the stills are. Each distinct row is drawn once and reused, so
// the picture stays small; nothing in it depends on how fast the machine
// that made it was.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/mappe.h"
#include "tests/tmux.h"

namespace {

// A cell of the VGA text mode, 9 x 16 dots; lines a little over a dot thick,
// the two strokes of a double line 1.6 dots either side of the middle, so
// that they stay apart when the picture is shown smaller.
constexpr double L = 9, A = 16, TRATTO = 1.2, DOPPIA = 1.6;

// The four arms of each line glyph from 0xB3 to 0xDA: left, right, up, down;
// 1 a single line, 2 a double one.
struct Bracci {
    int s, d, su, giu;
};
constexpr Bracci LINEE[] = {
    {0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {1, 0, 2, 2}, {1, 0, 0, 2}, {2, 0, 0, 1}, {2, 0, 2, 2},  // │┤╡╢╖╕╣
    {0, 0, 2, 2}, {2, 0, 0, 2}, {2, 0, 2, 0}, {1, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 1, 0},  // ║╗╝╜╛┐└
    {1, 1, 1, 0}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 0, 0}, {1, 1, 1, 1}, {0, 2, 1, 1}, {0, 1, 2, 2},  // ┴┬├─┼╞╟
    {0, 2, 2, 0}, {0, 2, 0, 2}, {2, 2, 2, 0}, {2, 2, 0, 2}, {0, 2, 2, 2}, {2, 2, 0, 0}, {2, 2, 2, 2},  // ╚╔╩╦╠═╬
    {2, 2, 1, 0}, {1, 1, 2, 0}, {2, 2, 0, 1}, {1, 1, 0, 2}, {0, 1, 2, 0}, {0, 2, 1, 0}, {0, 2, 0, 1},  // ╧╨╤╥╙╘╒
    {0, 1, 0, 2}, {1, 1, 2, 2}, {2, 2, 1, 1}, {1, 0, 1, 0}, {0, 1, 0, 1},                              // ╓╫╪┘┌
};
static_assert(std::size(LINEE) == 0xDA - 0xB3 + 1);

// Blocks and shades as rectangles in cell dots: x, y, width, height, opacity.
struct Blocco {
    int byte;
    double x, y, l, a, opacita;
};
constexpr Blocco BLOCCHI[] = {
    {0xB0, 0, 0, L, A, 0.25}, {0xB1, 0, 0, L, A, 0.5}, {0xB2, 0, 0, L, A, 0.75}, {0xDB, 0, 0, L, A, 1},
    {0xDC, 0, A / 2, L, A / 2, 1}, {0xDD, 0, 0, 5, A, 1}, {0xDE, 5, 0, L - 5, A, 1}, {0xDF, 0, 0, L, A / 2, 1},
    {0xFE, 1.5, 4.5, 6, 7, 1},
};

std::string Esadecimale(uint32_t rgb) {
    char s[8];
    std::snprintf(s, sizeof s, "#%06X", rgb);
    return s;
}

// The shade a terminal colour number stands for: the program's sixteen
// colours reach the terminal as the fixed xterm colour nearest each VGA shade
// (or, on a terminal of 8 or 16, as the ANSI ones), and are shown as that
// VGA shade; -1 is the terminal's own, taken as the PC's grey on black.
uint32_t Tinta(int colore, bool sfondo) {
    if (colore < 0) return PALETTE_VGA[sfondo ? 0 : 7];
    for (int pc = 0; pc < 16; ++pc)
        if ((colore < 16 ? ColoreAnsi(pc) : Colore256(pc)) == colore) return PALETTE_VGA[pc];
    return RgbXterm(colore);
}

char32_t CodicePunto(const std::string &u) {
    auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(u[i])); };
    if (u.empty()) return U' ';
    if (b(0) < 0x80) return b(0);
    if (u.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (u.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

std::string Xml(const std::string &s) {
    std::string r;
    for (char c : s) r += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return r;
}

struct Rettangolo {
    double x, y, l, a;
};

// One arm of a line glyph as rectangles, in dots from the cell's corner.
// t is where each stroke starts, measured from the middle towards the arm's
// end: past the middle for a stroke that stops at a crossing line, before it
// for one that must reach the far stroke of a double line.
void Braccio(std::vector<Rettangolo> &r, int dir, const Bracci &b) {
    const int peso[4] = {b.s, b.d, b.su, b.giu};
    const int opposto[4] = {1, 0, 3, 2};
    const bool orizzontale = dir < 2;
    // The arms to either side: up and down for a horizontal arm, left and right for a vertical one.
    const int lato_meno = orizzontale ? peso[2] : peso[0], lato_piu = orizzontale ? peso[3] : peso[1];
    const int o = peso[opposto[dir]];
    auto tratto = [&](double t, double scarto) {
        const double cx = L / 2, cy = A / 2, meta = orizzontale ? L / 2 : A / 2;
        double da = t - TRATTO / 2, a = meta;   // along the arm, from the middle
        double inizio = dir == 0 || dir == 2 ? -a : da, fine = dir == 0 || dir == 2 ? -da : a;
        if (orizzontale) r.push_back({cx + inizio, cy + scarto - TRATTO / 2, fine - inizio, TRATTO});
        else r.push_back({cx + scarto - TRATTO / 2, cy + inizio, TRATTO, fine - inizio});
    };
    if (peso[dir] == 1) {
        double t = 0;
        if (lato_meno == 2 && lato_piu == 2) t = o ? 0 : DOPPIA;
        else if ((lato_meno == 2) != (lato_piu == 2)) t = -DOPPIA;
        tratto(t, 0);
        return;
    }
    for (int lato : {-1, 1}) {
        const int p = lato < 0 ? lato_meno : lato_piu, q = lato < 0 ? lato_piu : lato_meno;
        double t = 0;
        if (p) t = p == 2 ? DOPPIA : 0;
        else if (!o && q == 2) t = -DOPPIA;
        tratto(t, lato * DOPPIA);
    }
}

// The colours a cell shows, reverse video and the bold of 8-colour terminals taken in.
uint32_t TintaTesto(const tmux::Cella &k) {
    int fg = k.fg;
    if (k.grassetto && fg >= 0 && fg < 8) fg += 8;
    return k.inverso ? Tinta(k.bg, true) : Tinta(fg, false);
}
uint32_t TintaSfondo(const tmux::Cella &k) { return k.inverso ? Tinta(k.fg, false) : Tinta(k.bg, true); }

void Rect(std::ostream &o, double x, double y, double l, double a, uint32_t tinta, double opacita = 1) {
    o << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << l << "\" height=\"" << a << "\" fill=\""
      << Esadecimale(tinta) << "\"";
    if (opacita < 1) o << " fill-opacity=\"" << opacita << "\"";
    o << "/>\n";
}

// One cell's glyph: a line glyph or a block as shapes, anything else as text.
void Glifo(std::ostream &forme, std::ostream &scritte, const tmux::Cella &k, double ox, double oy) {
    const uint32_t tinta = TintaTesto(k);
    if (tinta == TintaSfondo(k)) return;
    const char32_t u = CodicePunto(k.glifo);
    const int b = cp437::Byte(u);
    if (b >= 0xB3 && b <= 0xDA) {
        std::vector<Rettangolo> r;
        const Bracci &br = LINEE[b - 0xB3];
        const int peso[4] = {br.s, br.d, br.su, br.giu};
        for (int dir = 0; dir < 4; ++dir)
            if (peso[dir]) Braccio(r, dir, br);
        for (auto &q : r) Rect(forme, ox + q.x, oy + q.y, q.l, q.a, tinta);
        return;
    }
    for (auto &q : BLOCCHI)
        if (q.byte == b) return Rect(forme, ox + q.x, oy + q.y, q.l, q.a, tinta, q.opacita);
    if (u == U' ' || u == 0xA0) return;
    scritte << "<text x=\"" << ox + L / 2 << "\" y=\"" << oy + 12 << "\" fill=\"" << Esadecimale(tinta) << "\">"
            << Xml(k.glifo) << "</text>\n";
}

void Schermata(int colonne, int righe, int cursore_x, int cursore_y) {
    const std::string testo{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const tmux::Celle celle = tmux::Analizza(testo, colonne, righe);
    std::ostringstream sfondi, forme, scritte, lampeggianti;
    for (int y = 0; y < righe; ++y) {
        const auto &riga = celle[static_cast<size_t>(y)];
        for (int x = 0; x < colonne;) {   // background runs of one colour
            int fine = x;
            while (fine < colonne && TintaSfondo(riga[static_cast<size_t>(fine)]) == TintaSfondo(riga[static_cast<size_t>(x)]))
                ++fine;
            Rect(sfondi, x * L, y * A, (fine - x) * L, A, TintaSfondo(riga[static_cast<size_t>(x)]));
            x = fine;
        }
        for (int x = 0; x < colonne; ++x) {
            const tmux::Cella &k = riga[static_cast<size_t>(x)];
            if (k.lampeggio) Glifo(lampeggianti, lampeggianti, k, x * L, y * A);
            else Glifo(forme, scritte, k, x * L, y * A);
        }
    }
    // The cursor: the PC's blinking underline, in the colour of the text under it.
    if (cursore_x >= 0 && cursore_x < colonne && cursore_y >= 0 && cursore_y < righe)
        Rect(lampeggianti, cursore_x * L, cursore_y * A + 13, L, 2,
             TintaTesto(celle[static_cast<size_t>(cursore_y)][static_cast<size_t>(cursore_x)]));

    std::cout << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << colonne * L * 2 << "\" height=\""
              << righe * A * 2 << "\" viewBox=\"0 0 " << colonne * L << " " << righe * A << "\">\n"
              << "<style>text{font-family:'DejaVu Sans Mono',Menlo,Consolas,'Liberation Mono',monospace;"
                 "font-size:14px;text-anchor:middle}</style>\n"
              << "<g shape-rendering=\"crispEdges\">\n"
              << sfondi.str() << forme.str() << "</g>\n"
              << scritte.str()
              << "<g shape-rendering=\"crispEdges\"><animate attributeName=\"visibility\" values=\"visible;hidden\" "
                 "dur=\"0.53s\" calcMode=\"discrete\" repeatCount=\"indefinite\"/>\n"
              << lampeggianti.str() << "</g>\n</svg>\n";
}

const char STILE[] =
    "<style>text{font-family:'DejaVu Sans Mono',Menlo,Consolas,'Liberation Mono',monospace;"
    "font-size:14px;text-anchor:middle}</style>\n";
const char LAMPEGGIO[] =
    "<animate attributeName=\"visibility\" values=\"visible;hidden\" dur=\"0.53s\" calcMode=\"discrete\" "
    "repeatCount=\"indefinite\"/>\n";

// One row of cells drawn at the top of the picture, as the stills draw it.
std::string DisegnaRiga(const std::vector<tmux::Cella> &riga, int colonne) {
    std::ostringstream sfondi, forme, scritte, lampeggianti;
    for (int x = 0; x < colonne;) {
        int fine = x;
        while (fine < colonne && TintaSfondo(riga[static_cast<size_t>(fine)]) == TintaSfondo(riga[static_cast<size_t>(x)]))
            ++fine;
        Rect(sfondi, x * L, 0, (fine - x) * L, A, TintaSfondo(riga[static_cast<size_t>(x)]));
        x = fine;
    }
    for (int x = 0; x < colonne; ++x) {
        const tmux::Cella &k = riga[static_cast<size_t>(x)];
        if (k.lampeggio) Glifo(lampeggianti, lampeggianti, k, x * L, 0);
        else Glifo(forme, scritte, k, x * L, 0);
    }
    std::string r = "<g shape-rendering=\"crispEdges\">\n" + sfondi.str() + forme.str() + "</g>\n" + scritte.str();
    if (!lampeggianti.str().empty())
        r += "<g shape-rendering=\"crispEdges\">" + std::string(LAMPEGGIO) + lampeggianti.str() + "</g>\n";
    return r;
}

// The frames of the tour, each shown from its start for its time; the
// whole animation loops, the last frame held for its own time.
int Giro(int colonne, int righe, const std::vector<std::string> &file) {
    struct Fotogramma {
        int ms, cx, cy;
        std::vector<int> righe;   // the drawn row of each screen row
        uint32_t tinta_cursore;
    };
    std::map<std::string, int> numeri;   // a row's drawing -> its number
    std::vector<const std::string *> disegni;
    std::vector<Fotogramma> giro;
    long totale = 0;
    for (const std::string &nome : file) {
        std::ifstream f(nome, std::ios::binary);
        Fotogramma g{};
        int acceso = 0;
        if (!(f >> g.ms >> acceso >> g.cx >> g.cy) || g.ms <= 0) {
            std::fprintf(stderr, "schermata_svg: %s: no \"ms cursor x y\" line\n", nome.c_str());
            return 1;
        }
        if (!acceso) g.cx = g.cy = -1;
        f.ignore(1 << 20, '\n');
        const std::string testo{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        const tmux::Celle celle = tmux::Analizza(testo, colonne, righe);
        for (int y = 0; y < righe; ++y) {
            auto [it, nuovo] = numeri.emplace(DisegnaRiga(celle[static_cast<size_t>(y)], colonne), static_cast<int>(numeri.size()));
            if (nuovo) disegni.push_back(&it->first);
            g.righe.push_back(it->second);
        }
        g.tinta_cursore = g.cy >= 0 && g.cy < righe && g.cx >= 0 && g.cx < colonne
                              ? TintaTesto(celle[static_cast<size_t>(g.cy)][static_cast<size_t>(g.cx)])
                              : 0;
        totale += g.ms;
        giro.push_back(std::move(g));
    }
    if (giro.empty()) return 1;
    std::cout << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\""
              << colonne * L * 2 << "\" height=\"" << righe * A * 2 << "\" viewBox=\"0 0 " << colonne * L << " "
              << righe * A << "\">\n"
              << STILE << "<defs>\n";
    for (size_t i = 0; i < disegni.size(); ++i) std::cout << "<g id=\"r" << i << "\">\n" << *disegni[i] << "</g>\n";
    std::cout << "</defs>\n";
    long inizio = 0;
    for (size_t i = 0; i < giro.size(); ++i) {
        const Fotogramma &g = giro[i];
        // Shown from its start to its end, hidden the rest of the loop.
        char da[32], a[32];
        std::snprintf(da, sizeof da, "%.6f", static_cast<double>(inizio) / static_cast<double>(totale));
        std::snprintf(a, sizeof a, "%.6f", static_cast<double>(inizio + g.ms) / static_cast<double>(totale));
        std::string valori, tempi;
        if (i == 0) valori = "visible;hidden", tempi = std::string("0;") + a;
        else if (i + 1 == giro.size()) valori = "hidden;visible", tempi = std::string("0;") + da;
        else valori = "hidden;visible;hidden", tempi = std::string("0;") + da + ";" + a;
        std::cout << "<g visibility=\"" << (i == 0 ? "visible" : "hidden") << "\">"
                  << "<animate attributeName=\"visibility\" values=\"" << valori << "\" keyTimes=\"" << tempi
                  << "\" dur=\"" << totale << "ms\" calcMode=\"discrete\" repeatCount=\"indefinite\"/>\n";
        for (int y = 0; y < righe; ++y)
            std::cout << "<use xlink:href=\"#r" << g.righe[static_cast<size_t>(y)] << "\" y=\"" << y * A << "\"/>\n";
        if (g.cy >= 0) {
            std::cout << "<g shape-rendering=\"crispEdges\">" << LAMPEGGIO;
            Rect(std::cout, g.cx * L, g.cy * A + 13, L, 2, g.tinta_cursore);
            std::cout << "</g>\n";
        }
        std::cout << "</g>\n";
        inizio += g.ms;
    }
    std::cout << "</svg>\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 5 && std::string(argv[1]) == "--giro")
        return Giro(std::atoi(argv[2]), std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s COLUMNS ROWS [CURSOR_X CURSOR_Y] < capture\n"
                             "       %s --giro COLUMNS ROWS FRAME...\n", argv[0], argv[0]);
        return 2;
    }
    Schermata(std::atoi(argv[1]), std::atoi(argv[2]), argc == 5 ? std::atoi(argv[3]) : -1,
              argc == 5 ? std::atoi(argv[4]) : -1);
    return 0;
}
