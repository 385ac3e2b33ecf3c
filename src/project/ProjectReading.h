#pragma once

#include "pictures/ImageObject.h"
#include "project/TSProjectSettings.h"
#include "tiles/TSLayer.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Reading a project file into objects of its own, checked whole before anything of it
// reaches a canvas: the opening worker's reader, free of any window or canvas.

namespace tessora {

// Everything a project file holds, read before any of it reaches the canvas.
struct ProjectContents {
    std::unique_ptr<TSProjectSettings> settings;
    std::optional<QByteArray> mainImageTiff;
    std::optional<ImageObject> mainImage;
    std::vector<std::unique_ptr<TSLayer>> tiles;
};

enum class ProjectReadOutcome { Complete, Stopped, Failed };

// Reads the project file at `path` (the version, the settings record, the main image as
// a TIFF data record or an archive of nil, then, when there are tiles, their count and one
// record per tile) into `out`. Only a regular file is read. Every record is checked
// (class, count, lengths, values no project could hold); the first problem ends the read
// as Failed with its reason in `error`. The tiles' pictures share one held-picture
// budget. `stop` is polled once per tile (Stopped); `progress` gets the share of tiles
// read, at most about a hundred times.
ProjectReadOutcome readProjectFile(
    const QString& path, ProjectContents& out, QString& error,
    const std::function<bool()>& stop = [] { return false; },
    const std::function<void(double)>& progress = [](double) {});

} // namespace tessora
