#pragma once

// The container operations of the program, one header for callers that use several: the
// format, writing, opening, invitations and updates, sending to recipients and delivery, the
// activity log.

#include "SealpostActivityLog.h"
#include "SealpostContainerFormat.h"
#include "SealpostContainerOpen.h"
#include "SealpostContainerWrite.h"
#include "SealpostDelivery.h"
#include "SealpostInvitations.h"
#include "SealpostRecipients.h"
#include "SealpostRequests.h"
#include "SealpostSenderCheck.h"
