/*
 * Opens and creates the directory of a full-text index: a Xapian database plus a meta file holding
 * the schema. The meta file marks an index as present, so creation writes it last and opening
 * reads it first. Failed file operations and Xapian errors alike come back as message strings.
 */
#include "fts/index.h"

#include <xapian.h>

#include <span>

#include "fts/index_dir.h"

namespace ruvo::fts {

Result<std::shared_ptr<const FtsIndex>, std::string> fts_open_index(FileIo& io,
                                                                    const std::string& dir) {
  auto bytes = read_whole_file(io, meta_path(dir));
  if (!bytes.ok()) return make_unexpected(bytes.error().to_string());
  if (!bytes->has_value()) return make_unexpected("no " + std::string(kMetaFile) + " in " + dir);
  const std::vector<uint8_t>& content = **bytes;
  RUVO_ASSIGN_OR_RETURN(FtsSchema schema,
                        decode_meta_json(std::string_view(
                            reinterpret_cast<const char*>(content.data()), content.size())));
  try {
    // Opened only to prove that Xapian accepts the directory. It closes at the end of the block,
    // and the index object is given just the path and the schema.
    Xapian::Database check(dir);
  } catch (const Xapian::Error& e) {
    return make_unexpected(e.get_description());
  }
  return std::make_shared<const FtsIndex>(dir, std::move(schema));
}

Result<void, std::string> create_index_dir(FileIo& io, const std::string& dir) {
  auto made = io.create_dir(parent_dir(dir));
  // Tried only once the parent is there; the message below names dir even when it was the parent
  // that failed.
  if (made.ok()) made = io.create_dir(dir);
  if (!made.ok()) {
    return make_unexpected("FTS: cannot create index dir '" + dir + "': " + made.error().os_text());
  }
  return {};
}

Result<void, std::string> write_index_meta(FileIo& io, const std::string& dir,
                                           const FtsSchema& schema) {
  const std::string meta = encode_meta_json(schema);
  auto written = replace_file(
      io, meta_path(dir),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(meta.data()), meta.size()));
  if (!written.ok()) return make_unexpected("FTS: " + written.error().to_string());
  return {};
}

Result<std::shared_ptr<const FtsIndex>, std::string> fts_create_index(FileIo& io,
                                                                      const std::string& dir,
                                                                      const FtsSchema& schema) {
  auto existing = io.file_size(meta_path(dir));
  if (existing.ok() && existing->has_value()) {
    auto opened = fts_open_index(io, dir);
    // fts_open_index() puts no "FTS: " in front of its messages, while create_index_dir() and
    // write_index_meta() do, so it is added here and their errors pass through unchanged.
    if (!opened.ok()) return make_unexpected("FTS: " + opened.error());
    std::shared_ptr<const FtsIndex> index = *std::move(opened);
    if (!(index->schema() == schema))
      return make_unexpected("FTS: schema mismatch in '" + dir + "'");
    return index;
  }
  RUVO_TRY(create_index_dir(io, dir));
  try {
    // Opening as well as creating lets a repeat call take over the database left by an attempt
    // that stopped before the meta file was written.
    Xapian::WritableDatabase db(dir, Xapian::DB_CREATE_OR_OPEN);
    db.commit();
    db.close();
  } catch (const Xapian::Error& e) {
    return make_unexpected("FTS: " + e.get_description());
  }
  RUVO_TRY(write_index_meta(io, dir, schema));
  return std::make_shared<const FtsIndex>(dir, schema);
}

}  // namespace ruvo::fts
