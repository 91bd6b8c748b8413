// Arbitrary bytes as a server's card whose contact takes another number
// (and, by the first byte, another name). Where the change is made, its
// card reads back as one contact with the new number and name; every line
// but those of the properties rewritten or added stands as it was, in the
// same order; the text outside the card's BEGIN and END is untouched; a
// number is added only to a card that holds none.
// Bits 0-2 of the first byte choose the change, bit 3 whether the name
// changes too; 0x01 repeats the next byte (see Espandi).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/contatti.h"

namespace {

// A change as the sync asks for it (values escaped as the export writes
// them) and what the reader must make of it.
struct CAMBIO {
    const char *numero, *cognome, *nome;
    const char *letto_cognome, *letto_nome;
};
const CAMBIO CAMBI[8] = {
    {"0612", "ROSSI", "MARIO", "ROSSI", "MARIO"},
    {"+39 333 1234567", "DE ROSSI", "NICCOLÒ", "DE ROSSI", "NICCOLÒ"},
    {"06-12", "O'HARA", "ANNA\\, JR", "O'HARA", "ANNA, JR"},
    {"", "ROSSI", "", "ROSSI", ""},
    {"0612345678", "", "MARIA", "", "MARIA"},
    {"1", "A\\;B", "C\\\\D", "A;B", "C\\D"},
    {"(06) 1234", "DELLA ROVERE DI MONTEFELTRO", "GUIDOBALDO MARIA", "DELLA ROVERE DI MONTEFELTRO", "GUIDOBALDO MARIA"},
    {"0612", "ÀÈÌÒÙ", "ÇÑ", "ÀÈÌÒÙ", "ÇÑ"},
};

// Where each line begins, as the reader counts lines, and the end.
std::vector<size_t> Inizi(std::string_view t) {
    std::vector<size_t> r;
    for (size_t i = 0; i < t.size();) {
        r.push_back(i);
        size_t f = t.find('\n', i);
        i = f == std::string_view::npos ? t.size() : f + 1;
    }
    r.push_back(t.size());
    return r;
}

bool Dentro(const POSTO &p, long riga) { return p.da && riga >= p.da && riga <= p.a; }

// The lines of a card's text, each with its line end, but those of the
// properties given.
std::vector<std::string_view> Resto(std::string_view t, const std::vector<POSTO> &via) {
    const std::vector<size_t> inizi = Inizi(t);
    std::vector<std::string_view> r;
    for (size_t k = 0; k + 1 < inizi.size(); ++k) {
        int tolta = 0;
        for (const POSTO &p : via) tolta |= Dentro(p, static_cast<long>(k + 1));
        if (!tolta) r.push_back(t.substr(inizi[k], inizi[k + 1] - inizi[k]));
    }
    return r;
}

// The one contact of a text, and where its properties stand.
int Uno(const std::string &t, CONTATTO &c, POSTI &p) {
    std::vector<CONTATTO> contatti;
    std::vector<NOTA> note;
    std::vector<POSTI> posti;
    LeggiVcard(t, contatti, note, &posti);
    if (contatti.size() != 1) return 0;
    c = contatti[0], p = posti[0];
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    if (n == 0) return 0;
    const std::string carta = fuzz::Espandi(std::string(reinterpret_cast<const char *>(dati) + 1, n - 1));
    const CAMBIO &k = CAMBI[dati[0] & 7];
    const int nome = (dati[0] >> 3) & 1;
    const std::string numero = k.numero, cognome = k.cognome, proprio = k.nome;
    std::string fuori;
    if (!CambiaNumero(carta, numero, nome ? &cognome : nullptr, nome ? &proprio : nullptr, fuori)) return 0;

    CONTATTO c, letto;
    POSTI prima, dopo;
    fuzz::Verifica(Uno(carta, c, prima), "a card changed that is not one contact");
    fuzz::Verifica(Uno(fuori, letto, dopo), "a changed card does not read back as one contact");
    fuzz::Verifica(letto.telefono == numero, "a changed card reads back another number");
    if (nome)
        fuzz::Verifica(letto.cognome == k.letto_cognome && letto.nome == k.letto_nome,
                       "a changed card reads back another name");

    // Outside the card, from the start to its BEGIN and past its END, not a byte moves.
    const std::vector<size_t> a = Inizi(carta), b = Inizi(fuori);
    fuzz::Verifica(c.riga == letto.riga && prima.fine.da && dopo.fine.da, "the changed card begins elsewhere");
    const size_t testa = a[static_cast<size_t>(c.riga - 1)];
    const size_t coda = carta.size() - a[static_cast<size_t>(prima.fine.a)];
    fuzz::Verifica(fuori.size() >= testa + coda && fuori.compare(0, testa, carta, 0, testa) == 0 &&
                       fuori.compare(fuori.size() - coda, coda, carta, carta.size() - coda, coda) == 0,
                   "the text outside the card changed");
    fuzz::Verifica(b[static_cast<size_t>(dopo.fine.a)] == fuori.size() - coda, "the changed card ends elsewhere");

    // Inside it, every line but the number's and, when it changes, the
    // name's stands as it was, in the same order.
    std::vector<POSTO> via_prima = {prima.tel}, via_dopo = {dopo.tel};
    if (nome) via_prima.insert(via_prima.end(), {prima.n, prima.fn}), via_dopo.insert(via_dopo.end(), {dopo.n, dopo.fn});
    fuzz::Verifica(Resto(carta, via_prima) == Resto(fuori, via_dopo), "a line of the card not rewritten changed");
    // A number is added only to a card that holds none, never beside one the reader could not read.
    fuzz::Verifica(dopo.telefoni == prima.telefoni + (!prima.telefoni && !numero.empty()), "a card's numbers added to");
    return 0;
}
