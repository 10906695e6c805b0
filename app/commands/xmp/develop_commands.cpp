/*
 * Reads the develop settings recorded for a photo and writes them out as a preset or style file.
 * The command handlers take the open session and pass it to body functions that know nothing of
 * the call context. An export remembers the file it saved in ExportedPresets, and a later reveal
 * checks its path against that same state before the file manager is opened. Items in a locked
 * folder are treated as if they did not exist.
 */
#include "app/commands/xmp/develop_commands.hpp"

#include <filesystem>
#include <utility>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/runtime/services.hpp"
#include "core/database/folder_locks.hpp"
#include "core/sidecars/develop_preset.hpp"
#include "core/sidecars/develop_reader.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

// The photo file of an item the caller may see.
std::optional<ItemSource> visible_source(LibrarySession& session, std::int64_t id) {
  // A failed lock lookup counts as hidden, so an error never shows a locked item.
  auto hidden = is_item_in_locked_folder(session.db(), id);
  if (!hidden || *hidden) return std::nullopt;
  return cached_item_source(session, id);
}

struct ReadDevelopArgs {
  std::int64_t id = 0;
};
constexpr auto json_record(const ReadDevelopArgs*) {
  using A = ReadDevelopArgs;
  return json::record<A>("struct ReadDevelopArgs", json::field<&A::id>("id"));
}

struct ExportDevelopArgs {
  std::int64_t id = 0;
  std::string name;
  // Two layers of optional: the whole set of switches may be missing, and so may any single switch
  // in it.
  std::optional<DevelopExportOpts> opts;
  std::string dest;
};
constexpr auto json_record(const ExportDevelopArgs*) {
  using A = ExportDevelopArgs;
  return json::record<A>("struct ExportDevelopArgs", json::field<&A::id>("id"), json::field<&A::name>("name"),
                         json::field<&A::opts>("opts"), json::field<&A::dest, json::read_path>("dest"));
}

struct RevealDevelopArgs {
  std::string path;
};
constexpr auto json_record(const RevealDevelopArgs*) {
  return json::record<RevealDevelopArgs>("struct RevealDevelopArgs",
                                         json::field<&RevealDevelopArgs::path, json::read_path>("path"));
}

CommandResult<std::optional<DevelopSettingsReply>> read_develop_settings(CallContext& ctx,
                                                                         const ReadDevelopArgs& args) {
  // The local handle keeps the session in use until the body, which takes only a reference, has
  // returned.
  SessionHandle session = TRY(ctx.session());
  return read_develop_settings_body(*session, args.id);
}

CommandResult<std::string> export_develop_settings(CallContext& ctx, const ExportDevelopArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // Without managed presets the pointer is null; the export still succeeds, but nothing is
  // remembered for a later reveal.
  auto written = export_develop_settings_body(*session, args.id, args.name, args.opts, args.dest,
                                              ctx.app().states().try_get<ExportedPresets>());
  if (!written) return refuse(std::move(written.error()));
  return std::move(*written);
}

CommandResult<Null> reveal_develop_export(CallContext& ctx, const RevealDevelopArgs& args) {
  ExportedPresets* presets = ctx.app().states().try_get<ExportedPresets>();
  if (presets == nullptr) return refuse(state_not_managed("presets", ctx.command()));
  // The path comes from the page, so it must pass this check first, and what the check returns is
  // opened, not the argument.
  const fs::path path = TRY(presets->check_revealable(fs::path(args.path)));
  if (!ctx.services().opener) return refuse(std::string("opener not available"));
  TRY_VOID(reveal_in_explorer(*ctx.services().opener, RevealMode::Select, path));
  return Null{};
}

using Body = BodyPlace;
using Lib = LibCheck;

// Reading and exporting do file and database work, so they run on the blocking pool. The reveal
// uses no session, which is why it ignores the library check.
constexpr CommandUnit kDevelopUnits[] = {
    COMMAND(export_develop_settings, Body::BlockingPool, Lib::CheckedAfterArgs),
    COMMAND(read_develop_settings, Body::BlockingPool, Lib::CheckedAfterArgs),
    COMMAND(reveal_develop_export, Body::InTask, Lib::Ignored),
};

}  // namespace

// Starts from the defaults and overwrites only the switches that hold a value. With just `crop`
// set to false, crop is off and the other fifteen keep their defaults; an explicit false is not
// the same as an unset switch. A new switch needs its own line here, or it has no effect.
DevelopPresetOptions resolve_develop_export_opts(const std::optional<DevelopExportOpts>& opts) {
  DevelopPresetOptions out = default_develop_export_opts();
  if (!opts) return out;
  const auto put = [](bool& target, const std::optional<bool>& given) {
    if (given) target = *given;
  };
  put(out.tone, opts->tone);
  put(out.whiteBalance, opts->whiteBalance);
  put(out.color, opts->color);
  put(out.curve, opts->curve);
  put(out.presence, opts->presence);
  put(out.grainVignette, opts->grainVignette);
  put(out.blackWhite, opts->blackWhite);
  put(out.sharpenNoise, opts->sharpenNoise);
  put(out.crop, opts->crop);
  put(out.rotation, opts->rotation);
  put(out.flip, opts->flip);
  put(out.geometry, opts->geometry);
  put(out.lensProfile, opts->lensProfile);
  put(out.ratingLabel, opts->ratingLabel);
  put(out.masks, opts->masks);
  put(out.icc, opts->icc);
  return out;
}

// An unknown item, a hidden one, a reader error and a photo without settings all come back as
// none, so the caller cannot tell them apart.
std::optional<DevelopSettingsReply> read_develop_settings_body(LibrarySession& session, std::int64_t id) {
  const auto source = visible_source(session, id);
  if (!source) return std::nullopt;
  std::optional<DevelopSettings> settings;
  try {
    auto loaded = load_develop_settings(source->path);
    // The outer test is for a reader error, the inner one for a photo that has no settings.
    if (!loaded || !*loaded) return std::nullopt;
    settings = std::move(**loaded);
  } catch (...) {
    // A reader failure shows as no settings; the inspector just hides the section.
    return std::nullopt;
  }
  DevelopSettingsReply reply;
  reply.source = settings->source;
  if (settings->origin) reply.origin = path_text_lossy(*settings->origin);
  reply.groups = group_develop_settings(*settings);
  return reply;
}

// Checks the destination before it looks at the item, so a bad folder is reported first. Each
// later step returns its own refusal text, and the file is saved only once the whole document has
// been built.
std::expected<std::string, std::string> export_develop_settings_body(LibrarySession& session, std::int64_t id,
                                                                     std::string_view name,
                                                                     const std::optional<DevelopExportOpts>& opts,
                                                                     std::string_view dest, ExportedPresets* presets) {
  const fs::path folder = TRY(check_export_destination(session.db(), fs::path(dest)));
  const auto source = visible_source(session, id);
  // A hidden item gets the same text as an unknown one, so the answer does not reveal that it
  // exists.
  if (!source) return std::unexpected(std::string(kItemNotFoundText));
  auto loaded = load_develop_settings(source->path);
  if (!loaded) return std::unexpected(loaded.error().display());
  // Unlike the read, an export keeps "no settings" apart from a reader error.
  if (!*loaded) return std::unexpected(std::string(kNoDevelopText));
  const DevelopSettings& settings = **loaded;

  DevelopPresetOptions options = resolve_develop_export_opts(opts);
  // The group is not among the dialog's switches; it follows from the destination folder, so it is
  // set after they are resolved.
  options.group = choose_preset_group(folder);

  std::string preset_name(trim_unicode_white_space(name));
  // A blank name falls back to the photo's file stem: "  " for a photo IMG_1.dng gives "IMG_1".
  if (preset_name.empty()) preset_name = path_text_lossy(fs::path(file_stem_text(source->path)));

  // The format follows the program the settings came from, not a choice of the user. The file name
  // below is given the same source so that it matches.
  auto document = settings.source == DevelopSource::CaptureOne
                      ? write_capture_one_style(settings, preset_name, options)
                      : write_develop_preset_xmp(settings, preset_name, options);
  if (!document) return std::unexpected(document.error().display());

  const std::string file_name = preset_file_name(preset_name, source->path, settings.source);
  auto saved = save_develop_preset_file(folder, file_name, *document);
  if (!saved) return std::unexpected(saved.error().display());
  // Remembered only after a successful save, and by the path the save returned, which is the one
  // sent back to the page.
  if (presets != nullptr) presets->remember(*saved);
  return path_text_lossy(*saved);
}

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this file.
const CommandGroup kDevelopCommands{CommandOwner::XmpAndDevelop, kDevelopUnits};

}  // namespace marlun::app
