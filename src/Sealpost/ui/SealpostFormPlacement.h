#pragma once

// Where the program's forms were last placed, kept in the settings under each form's name.

#include <QString>

class QWidget;
class TSealpostOptions;

void LoadFormPlacement(TSealpostOptions& options, const QString& name, QWidget* form);
void SaveFormPlacement(TSealpostOptions& options, const QString& name, QWidget* form);
