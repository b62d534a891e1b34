#include "app/Main.h"

// Placeholder until the settings land.
void TForm1::FormShow() {}
void TForm1::BitBtn1Click() {}
