// All wire models of the service client: request, response and result
// records of every operation, the client configuration and per-call options.
#pragma once

#include "client/models_account.h"
#include "client/models_config.h"
#include "client/models_drive.h"
#include "client/models_extra.h"
#include "client/models_file.h"
#include "client/models_result.h"
#include "client/models_transfer.h"
