#pragma once

// ruvo-storage: the value codec, the buffer manager and free-space manager,
// column pages and column files with their metadata and overflow files, node
// groups with their column chunks, zone maps, version chunks and spill files,
// index keys and the adaptive radix tree.

#include "base/file_io.h"
#include "base/io_error.h"
#include "storage/art_index.h"
#include "storage/art_node.h"
#include "storage/buffer_manager.h"
#include "storage/column_chunk.h"
#include "storage/compression.h"
#include "storage/disk_column.h"
#include "storage/file_names.h"
#include "storage/free_space_manager.h"
#include "storage/import_error.h"
#include "storage/index_key.h"
#include "storage/node_group.h"
#include "storage/node_table.h"
#include "storage/page.h"
#include "storage/persistence.h"
#include "storage/rel_table.h"
#include "storage/row_visibility.h"
#include "storage/sharded_map.h"
#include "storage/spiller.h"
#include "storage/storage_engine.h"
#include "storage/storage_manager.h"
#include "storage/table_column.h"
#include "storage/value_codec.h"
#include "storage/vector_index.h"
#include "storage/version_chunk.h"
#include "storage/zone_map.h"
