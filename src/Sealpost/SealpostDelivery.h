#pragma once

// Hands delivery's services to the windows that offer them: the "Unsent Files" column and
// command of the main window, and the Your Digital ID dialog's button that sends one's Digital
// ID (to the inviter, or to an address asked for with the recipient prompt).
void InstallDeliveryHooks();
