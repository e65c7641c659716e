/*
 * Tamsel now-playing view: builds the platters and the two text containers,
 * listens to the client script's events and flies every new artist and title
 * in while the old text flies out.
 */
(function (root, document) {
  'use strict';

  if (typeof root.tamselAPI === 'undefined') {
    throw new Error('The API has not been loaded? Unable to continue!');
  }

  var area = document.getElementById('torvi-main-app-ui');

  function makeDiv(classNames) {
    var div = document.createElement('div');
    div.className = classNames;
    return div;
  }

  var eyecandy = makeDiv('eyecandy3d turning');
  for (var platter = 0; platter < 4; platter += 1) {
    eyecandy.appendChild(makeDiv('platter'));
  }
  area.appendChild(eyecandy);
  area.appendChild(makeDiv('current'));
  area.appendChild(makeDiv('leaving'));

  // Narrow glyphs: a text made only of these gets no extra room.
  var NARROW = '!Iil1j.,\'"()[]{}\\/|';

  function fontSizeFor(text) {
    var length = text.length;
    var widened = text;
    for (var index = 0; index < text.length; index += 1) {
      if (NARROW.indexOf(text.charAt(index)) < 0) {
        widened = text.slice(0, index) + text.slice(index + 1);
        break;
      }
    }
    var width = widened.length;
    var wide = length - width;
    // One character, or only narrow ones: the expression would divide by zero
    // and a browser would make the text huge or push it off the screen, so
    // the span keeps the size it inherits.
    if (width === 0 || wide === 0) {
      return '';
    }
    return 'calc(calc(calc(75vw / ' + width + ') + calc(100vw / ' + wide + ')) / ' + length + ')';
  }

  function isContainer(element) {
    return !element.classList.contains('current') &&
      !element.classList.contains('eyecandy3d') &&
      !element.classList.contains('platter');
  }

  function advertise(spans) {
    var divs = area.getElementsByTagName('div');
    var target = null;
    for (var index = 0; index < divs.length && !target; index += 1) {
      if (isContainer(divs[index])) {
        target = divs[index];
      }
    }
    if (!target) {
      return;
    }
    var leaving = area.querySelector('div.current');

    while (target.firstChild) {
      target.removeChild(target.firstChild);
    }
    spans.forEach(function (span, index) {
      if (index > 0) {
        target.appendChild(document.createTextNode('\n'));
      }
      target.appendChild(span);
    });

    target.className = 'current';
    if (leaving) {
      leaving.className = 'leaving';
    }

    // The size depends on the text as rendered, known once the spans are in place.
    root.requestAnimationFrame(function () {
      var shown = target.getElementsByTagName('span');
      for (var index = 0; index < shown.length; index += 1) {
        shown[index].style.fontSize = fontSizeFor(shown[index].textContent || '');
      }
    });
  }

  function spansFor(detail, keys) {
    var spans = [];
    keys.forEach(function (key) {
      var value = detail[key];
      if (value !== undefined && value !== null && String(value) !== '') {
        var span = document.createElement('span');
        span.className = key;
        // As text: markup in a value is shown, never interpreted.
        span.textContent = String(value);
        spans.push(span);
      }
    });
    return spans;
  }

  function hasAll(detail, keys) {
    return keys.every(function (key) {
      return detail[key] !== undefined && detail[key] !== null;
    });
  }

  var STREAM_KEYS = ['name', 'genre', 'description', 'url'];
  var TRACK_KEYS = ['artist', 'title'];

  function onStreamInfo(event) {
    var detail = event.detail || {};
    if (detail.test) {
      if (!hasAll(detail, STREAM_KEYS)) {
        throw new Error('TEST FAILURE => stream info event missed detail data.');
      }
      console.debug('TEST SUCCESS => It is possible to receive stream info events.');
      return;
    }
    advertise(spansFor(detail, STREAM_KEYS));
  }

  function onTrackInfo(event) {
    var detail = event.detail || {};
    if (detail.test) {
      if (!hasAll(detail, TRACK_KEYS)) {
        throw new Error('TEST FAILURE => track info event missed detail data.');
      }
      console.debug('TEST SUCCESS => It is possible to receive track info events.');
      return;
    }
    advertise(spansFor(detail, TRACK_KEYS));
  }

  root.tamselAPI.registerEventListeners({
    global: root,
    onStreamInfo: onStreamInfo,
    onTrackInfo: onTrackInfo
  });
})(window, document);
