// The window half of the settings: where the program's forms were last placed.

#include "SealpostOptions.h"

void TSealpostOptions::LoadFormPlacement(const QString& name, QWidget* form) {
    OpenSealpostKey();
    FRegistry->OpenSubKeyLX(name, true);
    FRegistry->LoadFormPlacement(form);
}

void TSealpostOptions::SaveFormPlacement(const QString& name, QWidget* form) {
    OpenSealpostKey();
    FRegistry->OpenSubKeyLX(name, true);
    FRegistry->SaveFormPlacement(form);
}
