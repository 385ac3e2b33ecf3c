/*
 * A Leaflet 1.x tile layer for pictures cut into a Zoomify tile pyramid, as Tessora
 * exports them:
 *   L.tileLayer.zoomify('folder/', { width: W, height: H }).addTo(map);
 *
 * The pyramid's top level is the picture at full size and every level below has half
 * the width and height of the one above, remainders dropped; level 0 fits one tile.
 * Map zoom z shows level z, with the picture's top-left corner at the world's origin.
 * Tiles are 256 pixels (smaller in a level's last column and row), numbered level by
 * level from level 0 and row by row within a level; every 256 numbers share one
 * "TileGroup" folder:  folder/TileGroup{n / 256}/{level}-{column}-{row}.jpg
 *
 * Only tiles inside a level's grid are ever requested, whatever the map's world size:
 * a picture may be a little larger than the world at its top zoom, and nothing wraps.
 */
(function (L) {
    'use strict';

    var TILE = 256;

    L.TileLayer.Zoomify = L.TileLayer.extend({
        options: {
            width: 0,
            height: 0,
            tileSize: TILE,
            noWrap: true,
            minZoom: 0,
            // Kept for pages that pass it; the levels follow from the picture's size alone.
            tolerance: 0.8
        },

        initialize: function (url, options) {
            options = L.extend({}, options);
            var levels = this._computeLevels(options.width || 0, options.height || 0);
            var top = Math.max(levels.length - 1, 0);
            options.maxZoom = top;
            options.maxNativeZoom = top;
            options.tileSize = TILE;
            options.noWrap = true;
            this._pyramidLevels = levels;
            L.TileLayer.prototype.initialize.call(this, url, options);
        },

        // One entry a level from 0 to the top: its size, its grid and the tiles before it.
        _computeLevels: function (width, height) {
            if (width < 1 || height < 1) { return []; }
            var longer = Math.max(width, height), top = 0;
            if (longer > TILE) {
                top = 1;
                while (longer > (TILE + 1) * Math.pow(2, top) - 1) { top++; }
            }
            var levels = [], w = width, h = height, z;
            for (z = top; z >= 0; z--) {
                levels[z] = {
                    width: w,
                    height: h,
                    columns: Math.ceil(w / TILE),
                    rows: Math.ceil(h / TILE)
                };
                w = Math.floor(w / 2);
                h = Math.floor(h / 2);
            }
            var before = 0;
            for (z = 0; z <= top; z++) {
                levels[z].before = before;
                before += levels[z].columns * levels[z].rows;
            }
            return levels;
        },

        _inGrid: function (coords) {
            var level = this._pyramidLevels[coords.z];
            return !!level && coords.x >= 0 && coords.y >= 0 &&
                coords.x < level.columns && coords.y < level.rows;
        },

        _isValidTile: function (coords) {
            return this._inGrid(coords);
        },

        getTileUrl: function (coords) {
            var level = this._pyramidLevels[coords.z];
            var index = level.before + coords.y * level.columns + coords.x;
            return this._url + 'TileGroup' + Math.floor(index / TILE) + '/' +
                coords.z + '-' + coords.x + '-' + coords.y + '.jpg';
        },

        createTile: function (coords, done) {
            var tile = L.TileLayer.prototype.createTile.call(this, coords, done);
            // The last column and row of a level are narrower or lower than 256 pixels;
            // shown at their own size they are not stretched over the whole cell.
            var level = this._pyramidLevels[coords.z];
            tile._zoomifySize = L.point(
                Math.min(TILE, level.width - coords.x * TILE),
                Math.min(TILE, level.height - coords.y * TILE));
            return tile;
        },

        _initTile: function (tile) {
            L.TileLayer.prototype._initTile.call(this, tile);
            if (tile._zoomifySize) {
                tile.style.width = tile._zoomifySize.x + 'px';
                tile.style.height = tile._zoomifySize.y + 'px';
            }
        }
    });

    L.tileLayer.zoomify = function (url, options) {
        return new L.TileLayer.Zoomify(url, options);
    };
}(L));
