#include "core/globali.h"

int main() { return Karnelio(); }
