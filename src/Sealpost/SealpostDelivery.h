#pragma once

// Puts delivery to work: the container operations it calls (SetSealpostDeliveryRoads with
// the program's own), and its services in the windows that offer them: the unsent-files
// command of the main window, and the Your Digital ID dialog's button that sends one's Digital
// ID (to the inviter, or to an address asked for with the recipient prompt).
void InstallSealpostDeliveryRoads();
// Installs the roads above and the windows' services.
void InstallDeliveryHooks();
// Undoes InstallDeliveryHooks (at program end, and for tests).
void UninstallDeliveryHooks();
