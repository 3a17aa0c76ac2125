/* The system API a game image compiles against. */
#ifndef TOV_H
#define TOV_H

#include "tov_types.h"
#include "tov_error.h"
#include "tov_callbacks.h"
#include "tov_device.h"
#include "tov_thread.h"
#include "tov_memory.h"
#include "tov_config.h"
#include "tov_crypto.h"
#include "tov_file.h"
#include "tov_vfs.h"
#include "tov_securestorage.h"
#include "tov_stackswitch.h"
#include "tov_timer.h"
#include "tov_debug.h"
#include "tov_surface.h"
#include "tov_ext.h"
#include "tov_edk.h"
#include "tov_socket.h"
#include "tov_dialog.h"
#include "tov_clipboard.h"
#include "tov_email.h"
#include "tov_osexec.h"
#include "tov_osreadstring.h"
#include "tov_notifications.h"
#include "tov_gameservice.h"

#endif
