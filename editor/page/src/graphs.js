// Graphs: per stage, ten seconds of gain reduction (bars down from zero) and
// level (area up from the bottom), one point per 100 ms step.

const kGraphPoints = 100;
const kGraphStepMs = 100;
const kReductionRest = 0;
const kLevelRest = -10;

function GraphConfig(gridColour) {
  const labels = Array.from({ length: kGraphPoints }, (_, i) => i);
  return {
    data: {
      labels: labels,
      datasets: [
        {
          type: "bar",
          data: Array(kGraphPoints).fill(kReductionRest),
          backgroundColor: "rgba(255, 67, 205, 0.7)",
          borderWidth: 0,
          barPercentage: 1,
          fill: true,
          pointRadius: 0,
          spanGaps: true,
          lineTension: 0,
        },
        {
          type: "line",
          data: Array(kGraphPoints).fill(kLevelRest),
          backgroundColor: "rgba(67, 205, 255, 0.7)",
          borderWidth: 0,
          barPercentage: 1,
          fill: "start",
          pointRadius: 0,
          spanGaps: true,
          lineTension: 0,
        },
      ],
    },
    options: {
      tooltips: { enabled: false },
      animation: { duration: 0, easing: "linear" },
      responsive: true,
      maintainAspectRatio: false,
      legend: { display: false },
      scales: {
        xAxes: [
          {
            type: "category",
            ticks: { beginAtZero: true, min: 0, max: 100, display: false, maxTicksLimit: 10, maxRotation: 0 },
            gridLines: { color: "rgba(0,0,0,0)", zeroLineColor: gridColour, drawTicks: false, display: false },
          },
        ],
        yAxes: [
          {
            type: "linear",
            ticks: { min: -10, max: 4, display: true },
            gridLines: { color: gridColour, zeroLineColor: gridColour, zeroLineWidth: 4, z: 10, display: true },
          },
        ],
      },
    },
  };
}

function CreateGraph(canvasId, gridColour) {
  const context = document.getElementById(canvasId).getContext("2d");
  return new Chart(context, GraphConfig(gridColour));
}

// A point is a number (the initial rest values) or an {x, y} object.
function PointValue(point) {
  return typeof point === "object" && point !== null ? point.y : point;
}

// The one value of a series whose points all hold it (NaN counts as a value),
// else undefined.
function FlatValue(data) {
  const first = PointValue(data[0]);
  return data.every((point) => Object.is(PointValue(point), first)) ? first : undefined;
}

function GraphStep() {
  const series = [
    [document.clipperChart, 0, "maxClipGainReduction", kReductionRest],
    [document.clipperChart, 1, "maxClipLevel", kLevelRest],
    [document.limiterChart, 0, "maxLimitGainReduction", kReductionRest],
    [document.limiterChart, 1, "maxLimitLevel", kLevelRest],
  ];
  // A series that holds one value and gets that value again looks the same
  // after the step; a chart is redrawn only when one of its series changes.
  const changed = new Set();
  for (const [chart, dataset, name, rest] of series) {
    const flat = FlatValue(chart.data.datasets[dataset].data);
    const next = document[name] === undefined ? rest : document[name];
    if (flat === undefined || !Object.is(flat, next)) changed.add(chart);
  }
  for (const [chart, dataset] of series) chart.data.datasets[dataset].data.shift();
  for (const [, , name, rest] of series) if (document[name] === undefined) document[name] = rest;
  for (const [chart, dataset, name] of series) chart.data.datasets[dataset].data.push({ x: kGraphPoints - 1, y: document[name] });
  for (const [chart, dataset] of series) {
    const data = chart.data.datasets[dataset].data;
    for (let i = 0; i < data.length; i++) if (typeof data[i] === "object" && data[i] !== null) data[i].x = i;
  }
  for (const [, , name, rest] of series) document[name] = rest;
  for (const chart of changed) chart.update({ duration: 0 });
}

(function StartGraphs() {
  // Read once: the grid keeps the colour of the theme the page started in.
  const gridColour = getComputedStyle(document.documentElement).getPropertyValue("--bs-border-color").trim();
  document.clipperChart = CreateGraph("clipper-graph", gridColour);
  document.limiterChart = CreateGraph("limiter-graph", gridColour);
  setInterval(GraphStep, kGraphStepMs);
})();
