// Settings and access: options file, password, options screen, backup, about screen.
#pragma once

// 1 when the options file now holds BACKUP and PASSWORD; on 0 it is as it was.
int ScriviOpt();
void LeggiOpt();
void ImpostaCodici();   // fills CODE (called by Inizializza)
int Password(int cls);
void CambiaPassword();
void Opzioni();
void BakTab();
void Backup();
void Informazioni();
// The wide dialog: yellow on red, window (15,10,65,14), framed.
void FinestraLarga();
// In the wide dialog, for a change asked of a book that may only be read;
// waits for Esc. The caller redraws.
#define AVVISO_SOLA_LETTURA " Archivio in sola lettura ! [Esc] Torna"
void AvvisoSolaLettura();
