/*
 * Both functions turn the form's name into its settings key and hand over to the overloads that
 * take that key.
 */
#include "SealpostFormPlacement.h"

#include "SealpostOptions.h"
#include "ZelLXRegistryForms.h"

void LoadFormPlacement(TSealpostOptions& options, const QString& name, QWidget* form) {
    LoadFormPlacement(options.FormKey(name), form);
}

void SaveFormPlacement(TSealpostOptions& options, const QString& name, QWidget* form) {
    SaveFormPlacement(options.FormKey(name), form);
}
