#!/bin/sh
# The README's pictures, made from the real program: build/vetrina (the
# program with its clock and free space fixed, so that two runs give the same
# pictures) run in tmux in a fresh directory and driven with the keys a user
# presses. The still screens and every frame of the tour are tmux's
# captures drawn by build/schermata_svg. Writes docs/menu.svg,
# docs/pagine.svg and docs/tour.svg. `make pictures` builds both programs
# and checks the tools first.
set -eu

radice=$(cd "$(dirname "$0")/.." && pwd)
build=$radice/build
programma=$build/vetrina
disegna=$build/schermata_svg
for f in "$programma" "$disegna"; do
    [ -x "$f" ] || { echo "pictures: $f is missing: run make pictures" >&2; exit 1; }
done
# Typed from the build setting, as a user of this build would; the password
# field hides it, and schermata_svg drops what is hidden.
parola=$(sed -n 's/^KARNELIO_DEFAULT_PASSWORD:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$parola" ] || { echo "pictures: no KARNELIO_DEFAULT_PASSWORD in $build/CMakeCache.txt" >&2; exit 1; }

lavoro=$(mktemp -d "${TMPDIR:-/tmp}/karnelio-pictures.XXXXXX")
rubrica=$lavoro/rubrica            # the program's working directory, empty at start
mkdir "$rubrica"
presa=karnelio-pictures-$$
printf '%s\n' 'set -g default-terminal tmux-256color' 'set -g status off' 'set -g remain-on-exit on' \
    > "$lavoro/tmux.conf"
finito() {
    tmux -L "$presa" kill-server 2>/dev/null || true
    rm -rf "$lavoro"
}
trap finito EXIT
trap 'exit 1' INT TERM HUP

t() { tmux -L "$presa" "$@"; }
# A word for the command line tmux hands to sh, whatever the path holds.
citato() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
avvia() {   # pane name, command line
    t -f "$lavoro/tmux.conf" new-session -d -s "$1" -x 80 -y 25 -c "$rubrica" -e LC_ALL=C.UTF-8 "$2"
}
attendi() {   # pane, text that must show
    n=0
    until t capture-pane -p -t "$1" | grep -qF -- "$2"; do
        n=$((n + 1))
        if [ "$n" -gt 500 ]; then
            echo "pictures: never shown: $2" >&2
            t capture-pane -p -t "$1" >&2
            exit 1
        fi
        sleep 0.02
    done
}
fine_corsa() {   # pane: waits for its command to end
    n=0
    until [ "$(t display-message -p -t "$1" '#{pane_dead}')" = 1 ]; do
        n=$((n + 1))
        [ "$n" -le 1500 ] || { echo "pictures: $1 did not end" >&2; exit 1; }
        sleep 0.02
    done
}
scrivi() { t send-keys -t "$1" -l "$2"; }
tasto() { t send-keys -t "$1" "$2"; }
pausa() { sleep "${1:-1}"; }
# The screen of pane $1 as docs/$2.svg, the cursor where the terminal shows it.
fotografa() {
    # shellcheck disable=SC2046
    set -- "$1" "$2" $(t display-message -p -t "$1" '#{cursor_flag} #{cursor_x} #{cursor_y}')
    cursore=
    [ "$3" = 1 ] && cursore="$4 $5"
    # shellcheck disable=SC2086
    t capture-pane -e -p -N -t "$1" | "$disegna" 80 25 $cursore > "$radice/docs/$2.svg"
}
accedi() {
    attendi "$1" "Inserisci parola d'ordine:"
    scrivi "$1" "$parola"
    tasto "$1" Enter
    attendi "$1" "*** Menù Principale ***"
}
record() {   # pane, surname, first name, telephone
    for campo in "$2" "$3" "$4"; do
        scrivi "$1" "$campo"
        tasto "$1" Enter
    done
    attendi "$1" "Memorizzo ?"
    pausa 0.6
    scrivi "$1" s
    attendi "$1" "COGNOME: [____________________]"
}
esci() {   # from the menu, with the backup on
    tasto "$1" Escape
    attendi "$1" "Vuoi uscire veramente ?"
    pausa 0.6
    scrivi "$1" s
    attendi "$1" "Backup ultimato !"
    pausa 0.8
    tasto "$1" Escape
    fine_corsa "$1"
}

mkdir -p "$radice/docs"

# A first run fills one page of the address book (invented names and
# numbers) and takes the two still pictures.
avvia foto "$(citato "$programma")"
accedi foto
tasto foto F1
attendi foto "*** Inserimento Dati ***"
while read -r cognome nome telefono; do
    record foto "$cognome" "$nome" "$telefono"
done <<EOF
Argenti Chiara 0555010101
Baroni Luca 0555010102
Caruso Elena 0555010103
Donati Paolo 0555010104
Esposito Giulia 0555010105
Fontana Marco 0555010106
Galli Sara 0555010107
Lombardi Andrea 0555010108
Marini Francesca 0555010109
Neri Davide 0555010110
Orlandi Marta 0555010111
Pellegrini Simone 0555010112
EOF
tasto foto Escape
attendi foto "Vuoi tornare al menù ?"
scrivi foto s
attendi foto "*** Menù Principale ***"
fotografa foto menu
tasto foto F2
attendi foto "[ Pagina: 1 ]"
tasto foto Down
tasto foto Down
attendi foto "[CARUSO"
fotografa foto pagine
scrivi foto t
attendi foto "*** Menù Principale ***"
esci foto

# The tour: a frame taken after each step and shown for the time given
# here, so that the pace is the script's and not the machine's, and two runs
# give the same file; its last frame, held longest, is a whole screen.
giro=$lavoro/giro
mkdir "$giro"
fotogrammi=0
cattura() { t capture-pane -e -p -N -t "$1"; }
stato() {   # the screen and where its cursor is
    t display-message -p -t "$1" '#{cursor_flag} #{cursor_x},#{cursor_y}'
    cattura "$1"
}
fermo() {   # pane: waits until two looks in a row agree
    a=$(stato "$1")
    sleep 0.05
    b=$(stato "$1")
    until [ "$a" = "$b" ]; do
        a=$b
        sleep 0.05
        b=$(stato "$1")
    done
}
scatta() {   # pane, milliseconds the frame is shown
    fermo "$1"
    fotogrammi=$((fotogrammi + 1))
    f=$giro/$(printf '%04d' "$fotogrammi").txt
    t display-message -p -t "$1" "$2 #{cursor_flag} #{cursor_x} #{cursor_y}" > "$f"
    cattura "$1" >> "$f"
}
cambiato() {   # pane, the look before: waits for the screen or its cursor to change
    n=0
    while [ "$(stato "$1")" = "$2" ]; do
        n=$((n + 1))
        [ "$n" -le 500 ] || { echo "pictures: the screen did not change" >&2; exit 1; }
        sleep 0.02
    done
}
passo() {   # pane, tmux key, milliseconds: the key, and the screen it leads to
    prima=$(stato "$1")
    tasto "$1" "$2"
    cambiato "$1" "$prima"
    scatta "$1" "$3"
}
digita() {   # pane, text: typed a character at a time, a frame for each
    s=$2
    while [ -n "$s" ]; do
        resto=${s#?}
        prima=$(stato "$1")
        t send-keys -t "$1" -l "${s%"$resto"}"
        cambiato "$1" "$prima"
        scatta "$1" 110
        s=$resto
    done
}
avvia giro "$(citato "$programma")"
attendi giro "Inserisci parola d'ordine:"
scatta giro 1200
digita giro "$parola"
tasto giro Enter
attendi giro "*** Menù Principale ***"
scatta giro 1500
passo giro F1 800
for campo in Bruno Irene 0555010113; do
    digita giro "$campo"
    passo giro Enter 400
done
attendi giro "Memorizzo ?"
scatta giro 800
scrivi giro s
attendi giro "COGNOME: [____________________]"
scatta giro 800
passo giro Escape 800
scrivi giro s
attendi giro "*** Menù Principale ***"
scatta giro 1000
tasto giro F2
attendi giro "[ Pagina: 1 ]"
scatta giro 1200
for _ in 1 2 3; do
    passo giro Down 500
done
tasto giro Enter
attendi giro "[◄ RECORD ►]"
scatta giro 1200
passo giro Right 1200
scrivi giro t
attendi giro "[ Pagina: 1 ]"
scatta giro 800
tasto giro Right
attendi giro "[ Pagina: 2 ]"
scatta giro 1200
scrivi giro t
attendi giro "*** Menù Principale ***"
scatta giro 1000
tasto giro F3
attendi giro "*** Ricerca/Cancella Dati ***"
scatta giro 800
digita giro mar
tasto giro Enter
attendi giro "MARINI"
scatta giro 1500
scrivi giro t
attendi giro "*** Menù Principale ***"
scatta giro 2500
esci giro
"$disegna" --giro 80 25 "$giro"/*.txt > "$radice/docs/tour.svg"
echo "pictures: docs/menu.svg docs/pagine.svg docs/tour.svg"
