// A panel that only proves it loaded: it counts clicks on its button.
(function () {
  'use strict';
  var clicks = 0;
  var status = document.getElementById('status');
  document.getElementById('count').addEventListener('click', function () {
    clicks += 1;
    status.textContent = 'Clicked ' + clicks + (clicks === 1 ? ' time.' : ' times.');
  });
})();
