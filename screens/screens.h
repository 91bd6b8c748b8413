// The main menu and the data screens reached from it.
#pragma once
#include <cstdint>

void Menu();
void Inserimento();
void Visualizzazione();
int32_t Visualizza(int32_t pg);
void Ricerca();
// Resets the menu's own "on screen" flag (tests run the program many times).
void MenuAzzera();
