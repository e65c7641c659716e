/*
 * Tamsel Web API client: polls the now-playing document of the service twice a
 * second and raises a DOM event on the registered target whenever its stream
 * part or its track part changes.
 */
(function (root) {
  'use strict';

  if (typeof root.fetch !== 'function') {
    throw new Error('This browser does not support the fetch-API. Unable to continue :(');
  }

  var DEFAULT_GUID = '00000000-0000-0000-0000-000000000000';
  var POLL_PERIOD_MS = 500;
  var STREAM_EVENT = 'tamsel:notification:stream';
  var TRACK_EVENT = 'tamsel:notification:track';

  // A target is registered for the life of the page, also when a later check fails.
  var registeredTarget = null;

  function emptyStreamPart() {
    return { url: undefined, name: undefined, genre: undefined, description: undefined };
  }

  function emptyTrackPart() {
    return { artist: undefined, title: undefined };
  }

  function dispatch(target, name, detail) {
    target.dispatchEvent(new CustomEvent(name, { detail: detail }));
  }

  function registerEventListeners(options) {
    var settings = options || {};
    var target = settings.global;
    var guid = typeof settings.guid === 'string' ? settings.guid : DEFAULT_GUID;

    if (!target || typeof target.addEventListener !== 'function' ||
        typeof target.dispatchEvent !== 'function') {
      throw new Error('There is no proper global target to register event listeners against?');
    }
    if (registeredTarget !== null) {
      throw new Error('Event listeners should only be registered once?');
    }
    registeredTarget = target;

    var onStreamInfo = typeof settings.onStreamInfo === 'function' ? settings.onStreamInfo : null;
    var onTrackInfo = typeof settings.onTrackInfo === 'function' ? settings.onTrackInfo : null;
    if (!onStreamInfo && !onTrackInfo) {
      throw new Error('At least one of [ onStreamInfo, onTrackInfo ] functions are needed for registration.');
    }

    var names = [];
    if (onStreamInfo) {
      names.push('"' + STREAM_EVENT + '"');
    }
    if (onTrackInfo) {
      names.push('"' + TRACK_EVENT + '"');
    }
    console.debug('Attempting to register event listeners for: ' + names.join(', ') + '. ' + [
      'Note: Listeners will be tested after registering.',
      'N.B.: if You do not receive test event(s) for some of the event listener(s), something is wrong.',
      '(Please make sure that every listener receives its test event before relying on it.)'
    ].join(' '));

    if (onStreamInfo) {
      target.addEventListener(STREAM_EVENT, onStreamInfo);
      dispatch(target, STREAM_EVENT, {
        test: true, url: 'TheURL', name: 'TheName', genre: 'TheGenre', description: 'TheDescription'
      });
    }
    if (onTrackInfo) {
      target.addEventListener(TRACK_EVENT, onTrackInfo);
      dispatch(target, TRACK_EVENT, { test: true, artist: 'TheArtist', title: 'TheTitle' });
    }

    var documentPath = '/api/' + guid + '/current';
    var state = { stream: emptyStreamPart(), track: emptyTrackPart() };

    // Each update compares with the parts as they stood when it began; updates
    // do not wait for each other.
    function update() {
      var streamBefore = JSON.stringify(state.stream);
      var trackBefore = JSON.stringify(state.track);

      function announceChanges() {
        if (JSON.stringify(state.stream) !== streamBefore) {
          dispatch(target, STREAM_EVENT, state.stream);
        }
        if (JSON.stringify(state.track) !== trackBefore) {
          dispatch(target, TRACK_EVENT, state.track);
        }
      }

      root.fetch(documentPath)
        .then(function (response) {
          return response.json();
        })
        .then(function (nowPlaying) {
          state.stream = nowPlaying.stream;
          state.track = nowPlaying.track;
        })
        .catch(function (error) {
          console.debug(Date.now() + ' That did not work out exactly as expected?', error);
        })
        .then(announceChanges);
    }

    update();
    target.setInterval(update, POLL_PERIOD_MS);
  }

  root.tamselAPI = { registerEventListeners: registerEventListeners };
})(window);
