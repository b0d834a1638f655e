#pragma once

// ruvo-catalog: column types and column descriptions (LogicalType,
// CompressionType, IndexType, CatalogColumn), the six kinds of catalog
// entry, the versioned Catalog with its operations, the catalog lock, and
// the file catalog.json with its reader, writer, save and load.

#include "catalog/case_mapping.h"
#include "catalog/catalog_column.h"
#include "catalog/catalog_entry.h"
#include "catalog/catalog_file.h"
#include "catalog/catalog_json.h"
#include "catalog/catalog_record.h"
#include "catalog/compression_type.h"
#include "catalog/index_type.h"
#include "catalog/logical_type.h"
#include "catalog/shared_catalog.h"
