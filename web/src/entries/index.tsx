import "../styles.css";
// The start page sends the user on to the dashboard, replacing itself in the history.
window.location.replace("/dashboard");
