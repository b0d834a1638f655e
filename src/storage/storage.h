#pragma once

// ruvo-storage: the value codec, the buffer manager and free-space manager,
// column pages and column files with their metadata and overflow files.

#include "base/file_io.h"
#include "base/io_error.h"
#include "storage/buffer_manager.h"
#include "storage/compression.h"
#include "storage/disk_column.h"
#include "storage/file_names.h"
#include "storage/free_space_manager.h"
#include "storage/page.h"
#include "storage/persistence.h"
#include "storage/value_codec.h"
